#!/usr/bin/env python3
"""The clips of the peer comparison: 720x576 4:2:2 YUV4MPEG2, clean and with noise.

- pan:   the generated landscape pan of cli/demo_scene.py (parallax layers, no real texture).
- photo: a slow pan and zoom over a real photograph (a ladybird on a grass blade among
         forget-me-nots: sharp detail beside smooth out-of-focus areas).
- cut:   a pan over one photograph (a marigold, mostly out of focus) that cuts hard, half-way,
         to a pan over another (weathered wood, fine texture everywhere), both moving.

The photographs come from Debian's mate-backgrounds package (fixed file names below, so a
clip is the same on every machine with the same package version). When the package is not
installed it is fetched with `apt-get download` into a cache and unpacked there with
`dpkg-deb -x`; no root is needed for that.

The camera is rendered in numpy: the photograph is first brought down with ffmpeg's
area-averaging scaler to a working size at which the camera never shrinks it (so nothing
aliases), then every frame samples it with separable Catmull-Rom cubic interpolation at
sub-pixel positions along an eased path (zoom and pan speed up and slow down smoothly,
as a camera operator would). The output pixels are PAL's 16:15, so the picture shows the
photograph undistorted. ffmpeg converts RGB to 4:2:2 with the BT.601 matrix, limited range.

Noise is Gaussian with a fixed seed per clip and level, on all three planes, rounded to
the nearest integer and clipped to 0-255, as demo_scene.py does.

usage (on its own, to look at a clip): bench_clips.py NAME CLEAN.y4m [--frames N] [--noisy OUT.y4m --sigma S]
"""
import argparse
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WIDTH, HEIGHT = 720, 576
PIXEL_ASPECT = 16 / 15  # PAL 4:3: an output pixel is this much wider than tall
FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error"]

PHOTO_PACKAGE = "mate-backgrounds"
PHOTO_DIR = "usr/share/backgrounds/mate/nature"
PHOTOS = {"ladybird": "LadyBird.jpg", "marigold": "Garden.jpg", "wood": "Wood.jpg"}  # all 2560 px wide
# Working size of a photograph: 1440 px wide keeps 2560x1600 at 16:10. The widest view
# (zoom 1) covers 768x576 square pixels of it, so the camera only ever enlarges.
WORK_WIDTH = 1440

CLIPS = ("pan", "photo", "cut")
NATURAL = ("photo", "cut")  # made from photographs


def photo_path(name, cache):
    """Path of one of PHOTOS: the installed package's copy, else one fetched into `cache`."""
    rel = os.path.join(PHOTO_DIR, PHOTOS[name])
    installed = os.path.join("/", rel)
    if os.path.exists(installed):
        return installed
    unpacked = os.path.join(cache, PHOTO_PACKAGE)
    cached = os.path.join(unpacked, rel)
    if os.path.exists(cached):
        return cached
    os.makedirs(cache, exist_ok=True)
    print(f"bench_clips: fetching {PHOTO_PACKAGE} into {cache}", flush=True)

    def download():
        return subprocess.run(["apt-get", "download", PHOTO_PACKAGE], cwd=cache).returncode == 0

    if not download():
        # A fresh machine may not have the package lists yet; only root can fetch them.
        if os.geteuid() != 0 or subprocess.run(["apt-get", "update", "-q"]).returncode != 0 or not download():
            sys.exit(f"bench_clips: cannot download {PHOTO_PACKAGE} (apt-get download failed)")
    debs = sorted(f for f in os.listdir(cache) if f.startswith(PHOTO_PACKAGE + "_") and f.endswith(".deb"))
    subprocess.run(["dpkg-deb", "-x", os.path.join(cache, debs[-1]), unpacked], check=True)
    if not os.path.exists(cached):
        sys.exit(f"bench_clips: {PHOTO_PACKAGE} has no {rel}")
    return cached


def load_photo(path):
    """The photograph as float32 RGB at WORK_WIDTH, brought down by area averaging."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", path],
                           check=True, capture_output=True, text=True).stdout.split(",")
    w, h = int(probe[0]), int(probe[1])
    if w < 1920:
        sys.exit(f"bench_clips: {path} is {w} px wide; the clips need at least 1920")
    hw = round(h * WORK_WIDTH / w)
    raw = subprocess.run([*FFMPEG, "-i", path, "-vf", f"scale={WORK_WIDTH}:{hw}:flags=area+accurate_rnd",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(hw, WORK_WIDTH, 3).astype(np.float32)


def cubic_taps(pos, size):
    """Catmull-Rom weights (4 per position) and clamped source indices for sample positions `pos`."""
    base = np.floor(pos).astype(int)
    t = (pos - base)[:, None]
    weights = np.concatenate([
        ((-t + 2) * t - 1) * t / 2,
        ((3 * t - 5) * t * t + 2) / 2,
        ((-3 * t + 4) * t + 1) * t / 2,
        (t - 1) * t * t / 2,
    ], axis=1)
    index = np.clip(base[:, None] + np.arange(-1, 3)[None, :], 0, size - 1)
    return weights.astype(np.float32), index


def ease(t):
    """Smoothstep: a camera move that starts and stops gently."""
    return t * t * (3 - 2 * t)


def camera_view(photo, zoom, cx, cy):
    """One frame: the view of `photo` centred at (cx, cy) (working pixels), `zoom` times enlarged
    from the widest view, sampled with separable cubic interpolation."""
    h, w, _ = photo.shape
    step = 1.0 / zoom  # working pixels per output row
    xs = cx + (np.arange(WIDTH) + 0.5 - WIDTH / 2) * step * PIXEL_ASPECT - 0.5
    ys = cy + (np.arange(HEIGHT) + 0.5 - HEIGHT / 2) * step - 0.5
    wy, iy = cubic_taps(ys, h)
    wx, ix = cubic_taps(xs, w)
    rows = np.einsum("yk,ykxc->yxc", wy, photo[iy])        # HEIGHT x w x 3
    return np.einsum("xk,yxkc->yxc", wx, rows[:, ix])      # HEIGHT x WIDTH x 3


def camera_move(photo, frames, start, end):
    """Frames of a move from `start` to `end`, each (zoom, cx, cy) with cx, cy as fractions of the
    room the view has at that zoom (0 = left/top edge, 1 = right/bottom edge)."""
    h, w, _ = photo.shape
    for f in range(frames):
        t = ease(f / max(frames - 1, 1))
        zoom, fx, fy = (a + (b - a) * t for a, b in zip(start, end))
        half_w = WIDTH * PIXEL_ASPECT / zoom / 2 + 2  # + the cubic's reach
        half_h = HEIGHT / zoom / 2 + 2
        cx = half_w + fx * (w - 2 * half_w)
        cy = half_h + fy * (h - 2 * half_h)
        yield np.clip(camera_view(photo, zoom, cx, cy), 0, 255)


def photo_frames(name, frames, cache):
    if name == "photo":
        # Across the grass blade to the ladybird, closing in by a third.
        yield from camera_move(load_photo(photo_path("ladybird", cache)), frames, (1.0, 0.05, 0.2), (1.35, 0.85, 0.6))
        return
    first = frames // 2
    # Down and across the marigold, then the cut to the wood, panning the other way while zooming out.
    yield from camera_move(load_photo(photo_path("marigold", cache)), first, (1.1, 0.2, 0.1), (1.3, 0.7, 0.7))
    yield from camera_move(load_photo(photo_path("wood", cache)), frames - first, (1.4, 0.9, 0.3), (1.1, 0.3, 0.5))


def cut_frame(name, frames):
    """Index of the first frame after the scene cut (None for clips without one)."""
    return frames // 2 if name == "cut" else None


def write_clean(name, path, frames, cache, python=sys.executable):
    """Writes the clean clip `name` to `path` as 720x576 4:2:2 YUV4MPEG2."""
    if name == "pan":
        subprocess.run([python, os.path.join(ROOT, "cli", "demo_scene.py"), path, os.devnull,
                        "--frames", str(frames), "--sigma", "0"], check=True)
        return
    # swscale's accurate rounding and full chroma interpolation: the best 4:2:2 it makes.
    enc = subprocess.Popen([*FFMPEG, "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{WIDTH}x{HEIGHT}", "-r", "25",
                            "-i", "-", "-sws_flags", "bicubic+accurate_rnd+full_chroma_int",
                            "-vf", "scale=out_color_matrix=bt601:out_range=tv,setsar=16/15",
                            "-pix_fmt", "yuv422p", "-f", "yuv4mpegpipe", "-y", path], stdin=subprocess.PIPE)
    try:
        for rgb in photo_frames(name, frames, cache):
            enc.stdin.write(np.rint(rgb).astype(np.uint8).tobytes())
    finally:
        enc.stdin.close()
    if enc.wait() != 0:
        sys.exit(f"bench_clips: ffmpeg failed writing {path}")


def y4m_frames(path):
    """(header line, iterator of frame payloads) of a YUV4MPEG2 4:2:2 or 4:2:0 file."""
    f = open(path, "rb")
    header = f.readline()
    tags = header.split()
    w = int(next(t[1:] for t in tags if t.startswith(b"W")))
    h = int(next(t[1:] for t in tags if t.startswith(b"H")))
    chroma = next((t[1:] for t in tags if t.startswith(b"C")), b"420")
    size = w * h * 2 if chroma.startswith(b"422") else w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)

    def frames():
        with f:
            while True:
                line = f.readline()
                if not line:
                    return
                data = f.read(size)
                if len(data) < size:
                    return
                yield data

    return header, frames()


def write_noisy(clean, path, sigma, seed):
    """`clean` plus fixed-seed Gaussian noise of standard deviation `sigma` on every sample."""
    header, frames = y4m_frames(clean)
    rng = np.random.default_rng(seed)
    with open(path, "wb") as out:
        out.write(header)
        for data in frames:
            px = np.frombuffer(data, np.uint8).astype(np.float64)
            noisy = np.clip(np.rint(px + rng.normal(0.0, sigma, px.shape)), 0, 255).astype(np.uint8)
            out.write(b"FRAME\n" + noisy.tobytes())


def noise_seed(name, sigma):
    return 1000 * (CLIPS.index(name) + 1) + int(sigma)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("name", choices=CLIPS)
    ap.add_argument("clean")
    ap.add_argument("--frames", type=int, default=150)
    ap.add_argument("--noisy")
    ap.add_argument("--sigma", type=float, default=10.0)
    ap.add_argument("--cache", default=os.path.join(ROOT, "out", "bench", "photos"))
    args = ap.parse_args()
    write_clean(args.name, args.clean, args.frames, args.cache)
    if args.noisy:
        write_noisy(args.clean, args.noisy, args.sigma, noise_seed(args.name, args.sigma))


if __name__ == "__main__":
    main()
