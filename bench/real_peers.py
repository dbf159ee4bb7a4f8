#!/usr/bin/env python3
"""The high-quality modes against ffmpeg's denoisers on the clips of real_clips.py (correlated
analog-style noise, MPEG-2 and H.264 encodes), with the noise level left to the filter.

Each peer is tuned at two strengths and the better (by luma PSNR) is taken. The peers are
told the clip's true error (RMS of noisy minus clean, luma) through their strength, which
no user has, so this is their best case; ours measure it:
    hqdn3d        defaults (4:3:6:4.5), and twice them
    vaguedenoiser threshold 2 (its default) and 4
    nlmeans       s = 0.75 and 1.1 times the error (0.75 is the white-noise calibration of
                  bench_tools.py)
    bm3d          two steps, sigma = 5 and 7.5 times the error (5 likewise)
PSNR is the mean over frames per plane (Y/U/V), in dB. Single-threaded, quality only.

usage: real_peers.py [--bin ORV_DENOISE] [--clips a,b|holdout] [--frames 40] [--work DIR]
                     [--peers nlmeans,bm3d]

--peers keeps only the named peers: at 150 frames a run of `nlmeans` or `bm3d` takes over a
minute a clip and strength, and those two are the best peer on every clip at 40 frames.
"""
import argparse
import os
import subprocess
import sys

import bench_quality
import bench_tools
import real_clips

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PLANES = bench_quality.PLANES


def peers(error):
    """(tool, [(label, filter graph)] at its two strengths) for a clip whose luma error is `error`."""
    def bm3d(sigma):
        s = f"{sigma:.3g}"
        return f"split[a][b];[a]bm3d=sigma={s}[basic];[b][basic]bm3d=sigma={s}:estim=final:ref=1"
    return [
        ("hqdn3d", [("defaults", "hqdn3d"), ("8:6:12:9", "hqdn3d=8:6:12:9")]),
        ("vaguedenoiser", [("threshold 2", "vaguedenoiser"), ("threshold 4", "vaguedenoiser=threshold=4")]),
        ("nlmeans", [(f"s={k * error:.2f}", f"nlmeans=s={k * error:.3g}") for k in (0.75, 1.1)]),
        ("bm3d", [(f"sigma={k * error:.1f}", bm3d(k * error)) for k in (5.0, 7.5)]),
    ]


def scores(path, clean, work):
    s = bench_quality.measure(path, clean, work)
    return [bench_quality.mean(s.psnr[p]) for p in PLANES]


def run_ffmpeg(noisy, graph, out):
    subprocess.run([*bench_tools.FFMPEG, *bench_tools.ONE_THREAD, "-i", noisy, *bench_tools.ONE_THREAD, "-lavfi",
                    graph, "-f", "yuv4mpegpipe", "-y", out], check=True)


def fmt(v):
    return "/".join(f"{x:.2f}" for x in v)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "native", "orv-denoise"))
    ap.add_argument("--clips", default=",".join(real_clips.CLIPS))
    ap.add_argument("--frames", type=int, default=40)
    ap.add_argument("--work", default="/dev/shm/orv-sweep")
    ap.add_argument("--cache", default=os.path.join(ROOT, "out", "bench", "photos"))
    ap.add_argument("--out", default=os.path.join(ROOT, "out", "bench", "real_peers.md"))
    ap.add_argument("--peers", default="", help="peers to run (default: all four)")
    args = ap.parse_args()
    wanted = set(args.peers.split(",")) if args.peers else None
    os.makedirs(args.work, exist_ok=True)
    names = real_clips.names(args.clips)
    lines = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    say(f"{args.frames} frames per clip; mean PSNR per plane Y/U/V in dB; peers tuned at two strengths each.")
    say()
    say("| clip | noisy | hq | hq-live | best peer (by luma) | its PSNR | hq − peer | hq-live − peer |")
    say("|---|---|---|---|---|---|---|---|")
    out = os.path.join(args.work, "peer_out.y4m")
    for name in names:
        clean = os.path.join(args.work, f"{name}_{args.frames}_clean.y4m")
        noisy = os.path.join(args.work, f"{name}_{args.frames}_noisy.y4m")
        if not os.path.exists(noisy):
            real_clips.make(name, clean, noisy, args.frames, args.cache)
        noisy_scores = scores(noisy, clean, args.work)
        error = 255.0 / 10 ** (noisy_scores[0] / 20.0)
        ours = {}
        for mode in ("hq", "hq-live"):
            subprocess.run([args.bin, "--quiet", "--threads", "1", "--mode", mode, noisy, out], check=True)
            ours[mode] = scores(out, clean, args.work)
        best = None
        for tool, settings in peers(error):
            if wanted is not None and tool not in wanted:
                continue
            for label, graph in settings:
                print(f"real_peers: {name}: {tool} {label}", file=sys.stderr, flush=True)
                run_ffmpeg(noisy, graph, out)
                s = scores(out, clean, args.work)
                if best is None or s[0] > best[1][0]:
                    best = (f"{tool} {label}", s)
        diff = lambda a, b: "/".join(f"{x - y:+.2f}" for x, y in zip(a, b))  # noqa: E731
        say(f"| {name} | {fmt(noisy_scores)} | {fmt(ours['hq'])} | {fmt(ours['hq-live'])} | {best[0]} | "
            f"{fmt(best[1])} | {diff(ours['hq'], best[1])} | {diff(ours['hq-live'], best[1])} |")
    if os.path.exists(out):
        os.remove(out)
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
