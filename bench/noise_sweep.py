#!/usr/bin/env python3
"""The high-quality modes' measured noise level against the best fixed one, on the clips of
real_clips.py (correlated analog-style noise, MPEG-2 and H.264 encodes).

For every clip and mode: the PSNR of each plane with the noise measured (--noise left out),
the level the filter reported (--stats, mean over the frames), and a sweep of fixed levels
(--noise g,g,g over a grid of ratio 2^(1/4)) with the best level and its PSNR per plane.
The noise actually added (RMS of noisy minus clean, per plane) is shown beside them. PSNR is
the mean over frames of each frame's PSNR, as ffmpeg's psnr filter gives it.

usage: noise_sweep.py --bin ORV_DENOISE [--clips a,b] [--modes hq,hq-live] [--frames 40]
                      [--work DIR] [--grid 1,1.19,...] [--no-sweep] [--out FILE.md]
"""
import argparse
import csv
import os
import subprocess
import sys

import numpy as np

import bench_clips
import real_clips

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GRID = [round(2 ** (k / 4), 2) for k in range(0, 17)]  # 1 .. 16
PLANES = "YUV"


def read_y4m(path):
    """List of frames, each a list of three uint8 planes."""
    header, frames = bench_clips.y4m_frames(path)
    shapes = real_clips.plane_shapes(header)
    out = []
    for data in frames:
        px = np.frombuffer(data, np.uint8)
        planes, at = [], 0
        for shape in shapes:
            size = shape[0] * shape[1]
            planes.append(px[at:at + size].reshape(shape))
            at += size
        out.append(planes)
    return out


def psnr(frames, clean):
    """Mean over frames of each plane's PSNR (identical frames count as 99 dB)."""
    result = []
    for p in range(3):
        values = []
        for a, b in zip(frames, clean):
            mse = np.mean((a[p].astype(np.float64) - b[p]) ** 2)
            values.append(99.0 if mse == 0 else min(99.0, 10 * np.log10(255.0 ** 2 / mse)))
        result.append(float(np.mean(values)))
    return result


def rms(frames, clean):
    return [float(np.sqrt(np.mean([np.mean((a[p].astype(np.float64) - b[p]) ** 2) for a, b in zip(frames, clean)])))
            for p in range(3)]


def run(binary, mode, noisy, out, noise=None, stats=None):
    cmd = [binary, "--quiet", "--mode", mode]
    if noise:
        cmd += ["--noise", ",".join(f"{g:g}" for g in noise)]
    if stats:
        cmd += ["--stats", stats]
    subprocess.run(cmd + [noisy, out], check=True)


def reported_sigma(stats):
    """Mean noise level per plane over the frames, from the SNR column (255 / 10^(snr / 20))."""
    sums, counts = [0.0] * 3, [0] * 3
    with open(stats) as f:
        for row in csv.DictReader(f):
            if row["snr_db"] == "":
                continue
            p = "yuv".index(row["plane"].lower())
            sums[p] += 255.0 / 10 ** (float(row["snr_db"]) / 20)
            counts[p] += 1
    return [s / c if c else float("nan") for s, c in zip(sums, counts)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "native", "orv-denoise"))
    ap.add_argument("--clips", default=",".join(real_clips.CLIPS),
                    help="names from real_clips.py --list; 'holdout' for the clips kept for checking, "
                         "'matted' for those between black bars, 'all' for every clip")
    ap.add_argument("--modes", default="hq,hq-live")
    ap.add_argument("--frames", type=int, default=40)
    ap.add_argument("--work", default="/dev/shm/orv-sweep")
    ap.add_argument("--grid", default=",".join(f"{g:g}" for g in GRID))
    ap.add_argument("--no-sweep", action="store_true", help="the measured level only")
    ap.add_argument("--cache", default=os.path.join(ROOT, "out", "bench", "photos"))
    ap.add_argument("--out")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    grid = [float(g) for g in args.grid.split(",")]
    lines = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    say(f"{args.frames} frames per clip; PSNR in dB per plane Y/U/V; levels in 8-bit levels.")
    say()
    say("| clip | mode | noisy PSNR | noise RMS | measured level | PSNR measured | best fixed | PSNR best | "
        "measured − best |")
    say("|---|---|---|---|---|---|---|---|---|")
    gaps = []
    names = real_clips.names(args.clips)
    for name in names:
        clean_path = os.path.join(args.work, f"{name}_{args.frames}_clean.y4m")
        noisy_path = os.path.join(args.work, f"{name}_{args.frames}_noisy.y4m")
        if not os.path.exists(noisy_path):
            real_clips.make(name, clean_path, noisy_path, args.frames, args.cache)
        clean, noisy = read_y4m(clean_path), read_y4m(noisy_path)
        out = os.path.join(args.work, "out.y4m")
        stats = os.path.join(args.work, "stats.csv")
        for mode in args.modes.split(","):
            run(args.bin, mode, noisy_path, out, stats=stats)
            auto = psnr(read_y4m(out), clean)
            level = reported_sigma(stats)
            best = [(-1.0, float("nan"))] * 3
            if not args.no_sweep:
                for g in grid:
                    run(args.bin, mode, noisy_path, out, noise=(g, g, g))
                    for p, v in enumerate(psnr(read_y4m(out), clean)):
                        if v > best[p][0]:
                            best[p] = (v, g)
            gap = [a - b[0] for a, b in zip(auto, best)]
            gaps.append((name, mode, gap))
            f2 = lambda v: "/".join(f"{x:.2f}" for x in v)
            f1 = lambda v: "/".join(f"{x:.1f}" for x in v)
            say(f"| {name} | {mode} | {f2(psnr(noisy, clean))} | {f1(rms(noisy, clean))} | {f1(level)} | {f2(auto)} | "
                f"{'/'.join(f'{b[1]:g}' for b in best)} | {f2([b[0] for b in best])} | {f2(gap)} |")
    if not args.no_sweep:
        worst = min(g for _, _, gap in gaps for g in gap)
        say()
        say(f"Largest shortfall of the measured level against the best fixed one: {worst:.2f} dB")
    if args.out:
        with open(args.out, "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
