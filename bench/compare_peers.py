#!/usr/bin/env python3
"""orv-denoise against ffmpeg's denoisers on the same noisy clips, in one run.

Three 720x576 4:2:2 clips (bench_clips.py: the generated landscape pan, a pan and zoom over
a photograph, and a hard cut between pans over two photographs), each with fixed-seed
Gaussian noise at σ5 and σ10. Every tool denoises the same file in memory, single threaded;
one timed run per tool and clip gives both its speed (filter time only, see bench_tools.py)
and the output that is scored: PSNR and SSIM of Y, U and V against the clean clip, as the
mean over all frames, and the luma PSNR also over the frames after the warm-up (the
temporal filters, ours most, need a start to settle).

On the cut clip each tool's lowest margin over the noisy input after the cut (its
per-frame luma PSNR minus the input's) shows whether any frame there comes out worse
than it went in.

orv-denoise's high-quality modes (--mode hq, looking two frames ahead; --mode hq-live,
causal) are measured when the build offers them, and checked against their goals on the
natural clips: hq at least 1 dB luma PSNR above the better of nlmeans and bm3d and at
least 200 fps; hq-live at most 1 dB below it and at least 400 fps.

usage: compare_peers.py --bin ORV_DENOISE --work DIR [--frames N] [--repeats R]
                        [--clips pan,photo,cut] [--tools KEY,...] [--sigmas 5,10] [--out FILE.md]
"""
import argparse
import os
import sys
import time

import bench_clips
import bench_quality
import bench_tools
from bench_quality import mean

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SIGMAS = (5, 10)
CLIP_TITLES = {
    "pan": "generated landscape pan",
    "photo": "pan and zoom over a photograph (ladybird)",
    "cut": "photograph pans with a hard cut (marigold, then wood)",
}
GOALS = {  # mode key: (luma PSNR over the better of nlmeans and bm3d, at least; fps at least)
    "hq": (1.0, 200.0),
    "hq-live": (-1.0, 400.0),
}


def processor_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


def pick(text, allowed, what):
    chosen = [v.strip() for v in text.split(",") if v.strip()]
    bad = [v for v in chosen if v not in allowed]
    if bad:
        sys.exit(f"compare_peers: unknown {what} {', '.join(bad)} (choose from {', '.join(allowed)})")
    return [v for v in allowed if v in chosen]  # in the table's order


class Result:
    def __init__(self, name, fps, own_fps, scores):
        self.name, self.fps, self.own_fps, self.scores = name, fps, own_fps, scores


def measure_clip(clip, sigma, tools, args, frames):
    """Runs every tool on one noisy clip; returns ({tool key: Result}, noisy input's scores)."""
    clean = os.path.join(args.work, f"{clip}_clean.y4m")
    noisy = os.path.join(args.work, f"{clip}_s{sigma}.y4m")
    out = os.path.join(args.work, "out.y4m")
    bench_clips.write_noisy(clean, noisy, sigma, bench_clips.noise_seed(clip, sigma))
    input_scores = bench_quality.measure(noisy, clean, args.work)
    baseline = {}
    results = {}
    for tool in tools:
        # One baseline per distinct run without filtering (orv-denoise's differs by mode).
        base_cmd = tool.command(args.bin, noisy, out, sigma, off=True)
        base_key = " ".join(base_cmd)
        if base_key not in baseline:
            baseline[base_key], _ = bench_tools.fastest(base_cmd, args.repeats)
        print(f"compare_peers: {clip} σ{sigma}: {tool.name(sigma)}", flush=True)
        t, err = bench_tools.fastest(tool.command(args.bin, noisy, out, sigma), args.repeats)
        filter_time = t - baseline[base_key]
        own = float("nan")
        if tool.kind == "orv":
            for word in err.split():
                if word.startswith("filter_cpu_fps="):
                    own = float(word.split("=", 1)[1])
        results[tool.key] = Result(tool.name(sigma), frames / filter_time if filter_time > 0 else float("nan"),
                                   own, bench_quality.measure(out, clean, args.work))
        os.remove(out)
    os.remove(noisy)
    return results, input_scores


def fmt(v, digits=2):
    return "n/a" if v != v else f"{v:.{digits}f}"


def table(say, clip, sigma, results, input_scores, warmup, cut):
    say(f"### {clip}: {CLIP_TITLES[clip]}, σ{sigma}")
    say()
    head = ["tool", "fps", "own clock fps", "PSNR Y", "PSNR U", "PSNR V", f"PSNR Y from frame {warmup + 1}",
            "SSIM Y", "SSIM U", "SSIM V"]
    if cut is not None:
        say(f"The cut comes between frames {cut} and {cut + 1} (frames counted from 1). The last column is the tool's "
            f"lowest per-frame luma PSNR minus the noisy input's over frames {cut + 1}-{input_scores.frames}, "
            f"and the frame where it falls: below zero, a frame came out worse than it went in.")
        say()
        head.append("worst margin over input after the cut (dB, frame)")
    say("| " + " | ".join(head) + " |")
    say("|" + "---|" * len(head))
    rows = [("noisy input", None, input_scores)] + [(r.name, r, r.scores) for r in results.values()]
    for name, r, s in rows:
        cells = [name, fmt(r.fps, 1) if r else "", fmt(r.own_fps, 1) if r else ""]
        cells += [fmt(mean(s.psnr[p])) for p in bench_quality.PLANES]
        cells.append(fmt(mean(s.psnr["y"][warmup:])))
        cells += [fmt(mean(s.ssim[p]), 4) for p in bench_quality.PLANES]
        if cut is not None:
            if r:
                margin, frame = bench_quality.worst_margin_after(s, input_scores, cut)
                cells.append(f"{margin:+.2f} ({frame + 1})" if frame is not None else "n/a")
            else:
                cells.append("")
        say("| " + " | ".join(cells) + " |")
    say()


def goal_lines(say, all_results, clips, sigmas):
    """met/MISSED lines for the hq modes on the natural clips, then one verdict per mode."""
    for key, (over, min_fps) in GOALS.items():
        checks = []  # one bool per goal checked
        unchecked = 0  # PSNR goals with no peer to compare against
        for clip in clips:
            if clip not in bench_clips.NATURAL:
                continue
            for sigma in sigmas:
                results = all_results.get((clip, sigma), {})
                if key not in results:
                    continue
                peers = [results[k] for k in ("nlmeans", "bm3d") if k in results]
                r = results[key]
                psnr = mean(r.scores.psnr["y"])
                fps_ok = r.fps == r.fps and r.fps >= min_fps
                checks.append(fps_ok)
                fps_text = f"{fmt(r.fps, 1)} fps (goal ≥ {min_fps:.0f}: {'met' if fps_ok else 'MISSED'})"
                if not peers:
                    unchecked += 1
                    say(f"- {r.name}, {clip} σ{sigma}: luma PSNR {psnr:.2f} dB (no nlmeans or bm3d run to compare); "
                        f"{fps_text}")
                    continue
                best = max(peers, key=lambda p: mean(p.scores.psnr["y"]))
                best_psnr = mean(best.scores.psnr["y"])
                diff = psnr - best_psnr
                ok = diff >= over
                checks.append(ok)
                say(f"- {r.name}, {clip} σ{sigma}: luma PSNR {psnr:.2f} dB, {diff:+.2f} dB against {best.name} "
                    f"({best_psnr:.2f}) (goal ≥ {over:+.0f} dB: {'met' if ok else 'MISSED'}); {fps_text}")
        if checks:
            missed = checks.count(False)
            verdict = "all goals met" if not missed else f"{missed} of {len(checks)} goals MISSED"
            if unchecked:
                verdict += f" ({unchecked} PSNR goals not checked: no nlmeans or bm3d run)"
            say(f"- **--mode {key}: {verdict}**")


def speed_lines(say, all_results):
    """The plug-in's standing speed goals against hqdn3d at its defaults."""
    for (clip, sigma), results in all_results.items():
        if "hqdn3d" not in results:
            continue
        base = results["hqdn3d"].fps
        parts = []
        for key, goal in (("orv", 4.0), ("orv-mc", 2.5)):
            if key in results:
                ratio = results[key].fps / base
                parts.append(f"{results[key].name} {ratio:.2f}× hqdn3d (goal ≥ {goal}: {'met' if ratio >= goal else 'MISSED'})")
        if parts:
            say(f"- {clip} σ{sigma}: " + "; ".join(parts))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--frames", type=int, default=150)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--clips", default=",".join(bench_clips.CLIPS))
    ap.add_argument("--tools", default=",".join(t.key for t in bench_tools.TOOLS))
    ap.add_argument("--sigmas", default=",".join(str(s) for s in SIGMAS))
    ap.add_argument("--cache", default=os.path.join(ROOT, "out", "bench", "photos"))
    ap.add_argument("--out", default=os.path.join(ROOT, "out", "bench", "compare_peers.md"))
    args = ap.parse_args()

    clips = pick(args.clips, bench_clips.CLIPS, "clip")
    keys = pick(args.tools, [t.key for t in bench_tools.TOOLS], "tool")
    sigmas = [int(s) for s in pick(args.sigmas, [str(s) for s in SIGMAS], "noise level")]
    tools = [t for t in bench_tools.TOOLS if t.key in keys]
    notes = []
    left = [t.key for t in tools if t.needs_mode and not bench_tools.accepts(args.bin, t, args.work)]
    if left:
        notes.append(f"This orv-denoise does not offer --mode {' or '.join(left)} yet: those rows are left out.")
        print(f"compare_peers: note: {notes[-1]}", flush=True)
        tools = [t for t in tools if t.key not in left]
    warmup = min(50, args.frames // 3)

    started = time.time()
    all_results, inputs = {}, {}
    for clip in clips:
        print(f"compare_peers: generating {clip}: {args.frames} frames 720x576 4:2:2", flush=True)
        clean = os.path.join(args.work, f"{clip}_clean.y4m")
        bench_clips.write_clean(clip, clean, args.frames, args.cache, args.python)
        for sigma in sigmas:
            all_results[(clip, sigma)], inputs[(clip, sigma)] = measure_clip(clip, sigma, tools, args, args.frames)
        os.remove(clean)

    lines = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    say("# orv-denoise against ffmpeg denoisers")
    say()
    say(f"Processor: {processor_name()}. 720x576 4:2:2, {args.frames} frames per clip, one thread. "
        f"fps: filter time only (processor time of the run minus that of the same run without filtering; "
        f"runs under {bench_tools.REPEAT_BELOW_S:.0f} s best of {args.repeats}); own clock fps: orv-denoise's "
        f"processor-time clock around the plug-in's frame entry point. Quality against the clean clip, mean "
        f"over all frames unless named. Peers at their defaults except nlmeans and bm3d, which get the "
        f"strength matching the noise (bench/bench_tools.py says how it was chosen).")
    say()
    for note in notes:
        say(note)
        say()
    for clip in clips:
        for sigma in sigmas:
            table(say, clip, sigma, all_results[(clip, sigma)], inputs[(clip, sigma)], warmup,
                  bench_clips.cut_frame(clip, args.frames))
    goals = []
    goal_lines(goals.append, all_results, clips, sigmas)
    if goals:
        say("## Goals of the high-quality modes (natural clips)")
        say()
        say("Mean luma PSNR against the better of nlmeans and bm3d on the same clip and noise: --mode hq at least "
            "1 dB above it and at least 200 fps; --mode hq-live at most 1 dB below it and at least 400 fps.")
        say()
        for g in goals:
            say(g)
        say()
    speed = []
    speed_lines(speed.append, all_results)
    if speed:
        say("## Speed goals of the plug-in filter")
        say()
        for s in speed:
            say(s)
        say()
    say(f"({time.time() - started:.0f} s)")

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"compare_peers: table written to {args.out}")


if __name__ == "__main__":
    main()
