#!/usr/bin/env python3
"""Fails when the build's link graph breaks the layers README describes.

Reads the graph `cmake --graphviz=FILE` writes (one node per target, an edge
per link) and checks every target's links, followed through to the end, so a
library that reaches a forbidden one through another is caught too.

    cmake -S . -B build/native --graphviz=build/native/layers/links.dot
    python3 cmake/check_layers.py build/native/layers/links.dot
"""
import re
import sys

# What each target may never link, directly or through others.
HOST_SIDE = {"orv_platform", "orv_settings", "orv_ui", "orv_plugin_core", "ORV_VEDaviror"}
FORBIDDEN = {
    "orv_base": HOST_SIDE | {"orv_engine", "orv_pixfmt", "orv_quality", "orv_core", "orv_demo"},
    "orv_engine": HOST_SIDE | {"orv_quality", "orv_core"},
    "orv_pixfmt": HOST_SIDE | {"orv_engine", "orv_quality", "orv_core"},
    "orv_demo": HOST_SIDE | {"orv_engine", "orv_quality", "orv_core"},
    # The high-quality filter has kernels and loops of its own.
    "orv_quality": HOST_SIDE | {"orv_engine", "orv_core"},
    "orv_core": HOST_SIDE,
    "orv_cli_io": HOST_SIDE,
    "orv-denoise": HOST_SIDE,
    "gstorvdenoise": HOST_SIDE,
}

NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')


def read_graph(path):
    names, links = {}, {}
    with open(path, encoding="utf-8") as dot:
        for line in dot:
            m = NODE.match(line)
            if m:
                names[m.group(1)] = m.group(2)
                continue
            m = EDGE.match(line)
            if m:
                links.setdefault(m.group(1), set()).add(m.group(2))
    graph = {name: set() for name in names.values()}
    for a, bs in links.items():
        graph[names[a]] |= {names[b] for b in bs}
    return graph


def reached(graph, start):
    seen, todo = set(), [start]
    while todo:
        for nxt in graph.get(todo.pop(), ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


def path_to(graph, start, goal):
    """One chain of links from start to goal, for the message."""
    previous, todo = {start: None}, [start]
    while todo:
        node = todo.pop(0)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in previous:
                previous[nxt] = node
                todo.append(nxt)
    chain, node = [], goal
    while node is not None:
        chain.append(node)
        node = previous[node]
    return " -> ".join(reversed(chain))


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    graph = read_graph(argv[1])
    faults = []
    for target, forbidden in sorted(FORBIDDEN.items()):
        if target not in graph:
            continue
        for bad in sorted(reached(graph, target) & forbidden):
            faults.append(f"{target} must not link {bad}: {path_to(graph, target, bad)}")
    if not any(t in graph for t in FORBIDDEN):
        faults.append("none of the layered targets is in the graph: is it the build's?")
    for fault in faults:
        print(f"check_layers: {fault}", file=sys.stderr)
    if not faults:
        print(f"check_layers: {len(graph)} targets, every link within its layer")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
