#!/usr/bin/env python3
"""The link check itself: a graph within the layers passes, and a forbidden
link fails, whether it is direct or reached through another library."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "check_layers.py")


def graph(edges):
    names = sorted({n for e in edges for n in e})
    ids = {n: f"node{i}" for i, n in enumerate(names)}
    lines = ['digraph "x" {']
    lines += [f'    "{ids[n]}" [ label = "{n}", shape = octagon ];' for n in names]
    lines += [f'    "{ids[a]}" -> "{ids[b]}"  // {a} -> {b}' for a, b in edges]
    return "\n".join(lines + ["}"]) + "\n"


def check(edges):
    with tempfile.NamedTemporaryFile("w", suffix=".dot", delete=False) as f:
        f.write(graph(edges))
    try:
        run = subprocess.run([sys.executable, CHECK, f.name], capture_output=True, text=True)
    finally:
        os.unlink(f.name)
    return run.returncode, run.stderr


LAYERED = [("orv-denoise", "orv_cli_io"), ("orv_cli_io", "orv_core"), ("orv_core", "orv_engine"),
           ("orv_core", "orv_quality"), ("orv_engine", "orv_base"), ("orv_quality", "orv_base"),
           ("orv_plugin_core", "orv_core"), ("orv_plugin_core", "orv_settings"),
           ("orv_settings", "orv_platform")]
CASES = [
    ("the layers as built", LAYERED, 0, ""),
    ("the engine on the OS services", LAYERED + [("orv_engine", "orv_platform")], 1,
     "orv_engine must not link orv_platform"),
    ("the high-quality filter on the engine", LAYERED + [("orv_quality", "orv_engine")], 1,
     "orv_quality must not link orv_engine"),
    ("the command line on the plug-in, through the core", LAYERED + [("orv_core", "orv_plugin_core")], 1,
     "orv-denoise must not link orv_plugin_core: orv-denoise -> orv_cli_io -> orv_core -> orv_plugin_core"),
    ("the element on the settings", LAYERED + [("gstorvdenoise", "orv_settings")], 1,
     "gstorvdenoise must not link orv_settings"),
]

failures = 0
for name, edges, want_code, want_text in CASES:
    code, err = check(edges)
    if code != want_code or want_text not in err:
        failures += 1
        print(f"FAIL {name}: exit {code}, {err.strip()!r}")
    else:
        print(f"ok   {name}")
print(f"{len(CASES) - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
