#!/usr/bin/env python3
"""Noisy clips as real captures have them: analog-style correlated noise, and noise through
broadcast encoders (ffmpeg's mpeg2video and libx264 at several bit rates, progressive and
interlaced). 720x576, made reproducibly from the photographs of bench_clips.py (Debian's
mate-backgrounds) with fixed seeds and single-threaded encoders.

Analog clips (4:2:2, like a capture card's): Gaussian noise, seeded, shaped by a low-pass
kernel per plane and scaled back so that each plane's noise has the standard deviation named
(before rounding and clipping). The kernels stand for a capture chain's bandwidth: luma through
a 3x3 binomial or a horizontal 5-tap one (a tape's streaks), chroma through a 5x5 box or a wide
horizontal one (the blotchy colour of composite video).

Compressed clips (4:2:0, as broadcast): the clean clip brought to 4:2:0, white Gaussian noise
on every plane, then encoded at a constant bit rate with a broadcast buffer and group of
pictures, and decoded. The encoders leave part of the noise frozen from one frame to the next,
smear part of it into 8x8 blocks and add blocking and ringing. Interlaced clips are rendered at
the field rate (50 pictures a second), woven two by two and encoded as interlaced.

Matted clips: compressed ones whose picture lies between clean black bars (letterbox,
pillarbox), as digital broadcasts carry films and 4:3 programmes; the bars show no noise.

The clean reference of each clip is written beside the noisy one, in the same chroma layout.

usage: real_clips.py NAME CLEAN.y4m NOISY.y4m [--frames N]   (real_clips.py --list shows the names)
"""
import argparse
import os
import subprocess
import sys

import numpy as np

import bench_clips

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FFMPEG = bench_clips.FFMPEG
W, H = bench_clips.WIDTH, bench_clips.HEIGHT

# Photographs beyond the comparison's own, with a camera move over each: (zoom, x, y) at the
# start and end, as bench_clips.camera_move takes them.
SCENES = {
    "aqua": ("Aqua.jpg", (1.0, 0.1, 0.3), (1.3, 0.8, 0.6)),
    "storm": ("Storm.jpg", (1.2, 0.7, 0.2), (1.0, 0.2, 0.6)),        # clouds: soft gradients
    "blinds": ("Blinds.jpg", (1.1, 0.2, 0.5), (1.4, 0.6, 0.4)),      # hard regular edges
    "twowings": ("TwoWings.jpg", (1.0, 0.6, 0.4), (1.3, 0.3, 0.6)),  # fine detail beside blur
    "raindrops": ("RainDrops.jpg", (1.3, 0.2, 0.2), (1.0, 0.7, 0.7)),
    # For the held-out clips below (the last two photographs are also the white-noise
    # comparison's, bench_clips.py).
    "yellow": ("YellowFlower.jpg", (1.0, 0.3, 0.7), (1.3, 0.7, 0.3)),
    "ladybird": ("LadyBird.jpg", (1.2, 0.8, 0.5), (1.0, 0.3, 0.4)),
    "wood": ("Wood.jpg", (1.1, 0.4, 0.4), (1.4, 0.6, 0.6)),
}

# Noise kernels, separable: (horizontal taps, vertical taps).
KERNELS = {
    "white": ([1], [1]),
    "binomial3": ([1, 2, 1], [1, 2, 1]),
    "hstreak5": ([1, 4, 6, 4, 1], [1]),
    "box5": ([1] * 5, [1] * 5),
    "hwide9": ([1, 2, 3, 4, 5, 4, 3, 2, 1], [1, 2, 1]),
}

# name: (scene, kind, parameters)
#   analog:  (luma kernel, luma sigma, chroma kernel, chroma sigma)
#   mpeg2 / h264: (white sigma before encoding, bit rate in kbit/s, interlaced)
CLIPS = {
    "aqua-analog8": ("aqua", "analog", ("binomial3", 8.0, "box5", 6.0)),
    "storm-analog5": ("storm", "analog", ("hstreak5", 5.0, "hwide9", 5.0)),
    "blinds-analog4": ("blinds", "analog", ("binomial3", 4.0, "box5", 3.0)),
    "twowings-analog6": ("twowings", "analog", ("hstreak5", 6.0, "box5", 7.0)),
    "aqua-mpeg2-5M": ("aqua", "mpeg2", (6.0, 5000, False)),
    "storm-mpeg2-8M": ("storm", "mpeg2", (5.0, 8000, False)),
    "blinds-mpeg2-4M-i": ("blinds", "mpeg2", (6.0, 4000, True)),
    "twowings-h264-3M": ("twowings", "h264", (6.0, 3000, False)),
    "storm-h264-2M-i": ("storm", "h264", (5.0, 2000, True)),
    "raindrops-h264-6M": ("raindrops", "h264", (4.0, 6000, False)),
}
# Clips that no noise level, gain or bound was chosen on, from other photographs and
# settings: to check that a change holds beyond the clips it was measured on.
HOLDOUT = {
    "yellow-analog6": ("yellow", "analog", ("binomial3", 6.0, "hwide9", 5.0)),
    "ladybird-analog5": ("ladybird", "analog", ("hstreak5", 5.0, "box5", 4.0)),
    "wood-mpeg2-4M": ("wood", "mpeg2", (6.0, 4000, False)),
    "yellow-mpeg2-6M-i": ("yellow", "mpeg2", (5.0, 6000, True)),
    "ladybird-h264-4M": ("ladybird", "h264", (5.0, 4000, False)),
    "wood-h264-3M-i": ("wood", "h264", (6.0, 3000, True)),
}
# Digital broadcasts of a picture between clean black bars (a 16:9 picture letterboxed in a
# 4:3 frame, bars of 72 rows above and below; a 4:3 one pillarboxed in a 16:9 frame, bars of
# 90 columns beside it): the noise only on the picture, the bars coded flat. (scene, kind,
# parameters as above, matte)
MATTED = {
    "storm-mpeg2-6M-letterbox": ("storm", "mpeg2", (5.0, 6000, False), "letterbox"),
    "raindrops-h264-4M-pillarbox": ("raindrops", "h264", (5.0, 4000, False), "pillarbox"),
}
MATTES = {"letterbox": ((72, H - 72), (0, W)), "pillarbox": ((0, H), (90, W - 90))}
ALL = {**CLIPS, **HOLDOUT, **{name: matted[:3] for name, matted in MATTED.items()}}


def clean_frames(scene, frames, cache, rate=1):
    """RGB float frames of `scene`; `rate` 2 renders the same move at twice the picture rate."""
    photo, start, end = SCENES[scene]
    bench_clips.PHOTOS.setdefault(scene, photo)
    return bench_clips.camera_move(bench_clips.load_photo(bench_clips.photo_path(scene, cache)),
                                   frames * rate, start, end)


def woven(frames):
    """Pairs of pictures woven into frames: the first gives the top field, the second the bottom."""
    frames = iter(frames)
    for top in frames:
        bottom = next(frames)
        out = top.copy()
        out[1::2] = bottom[1::2]
        yield out


def write_rgb(frames, path, pix_fmt, interlaced):
    """RGB frames to a YUV4MPEG2 file (BT.601, limited range) in `pix_fmt`."""
    scale = "scale=out_color_matrix=bt601:out_range=tv" + (":interl=1" if interlaced else "")
    enc = subprocess.Popen([*FFMPEG, "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{W}x{H}", "-r", "25",
                            "-i", "-", "-sws_flags", "bicubic+accurate_rnd+full_chroma_int",
                            "-vf", scale + ",setsar=16/15" + (",setfield=tff" if interlaced else ""),
                            "-pix_fmt", pix_fmt, "-f", "yuv4mpegpipe", "-y", path], stdin=subprocess.PIPE)
    try:
        for rgb in frames:
            enc.stdin.write(np.rint(rgb).astype(np.uint8).tobytes())
    finally:
        enc.stdin.close()
    if enc.wait() != 0:
        sys.exit(f"real_clips: ffmpeg failed writing {path}")


def plane_shapes(header):
    tags = header.split()
    w = int(next(t[1:] for t in tags if t.startswith(b"W")))
    h = int(next(t[1:] for t in tags if t.startswith(b"H")))
    chroma = next((t[1:] for t in tags if t.startswith(b"C")), b"420")
    cw = (w + 1) // 2
    ch = h if chroma.startswith(b"422") else (h + 1) // 2
    return [(h, w), (ch, cw), (ch, cw)]


def shaped_noise(rng, shape, kernel, sigma):
    """Gaussian noise through `kernel`, scaled to standard deviation `sigma` (circular edges, so
    that the level is the same everywhere)."""
    kx, ky = (np.asarray(k, np.float64) for k in KERNELS[kernel])
    n = rng.normal(0.0, 1.0, shape)
    for taps, axis in ((kx, 1), (ky, 0)):
        out = np.zeros_like(n)
        for i, t in enumerate(taps):
            out += t * np.roll(n, i - len(taps) // 2, axis=axis)
        n = out
    gain = np.sqrt(np.sum(kx ** 2) * np.sum(ky ** 2))
    return n * (sigma / gain)


def matte_mask(matte, shape):
    """Where the picture lies in a plane of `shape` (all of it without a matte)."""
    if matte is None:
        return np.ones(shape, bool)
    (top, bottom), (left, right) = MATTES[matte]
    sy, sx = H // shape[0], W // shape[1]
    mask = np.zeros(shape, bool)
    mask[top // sy:bottom // sy, left // sx:right // sx] = True
    return mask


def frame_planes(data, shapes):
    """One YUV4MPEG2 frame's bytes as its planes (read-only uint8 arrays)."""
    planes, at = [], 0
    for shape in shapes:
        size = shape[0] * shape[1]
        planes.append(np.frombuffer(data, np.uint8, size, at).reshape(shape))
        at += size
    return planes


def add_noise(clean, path, seed, kernels, matte=None):
    """`clean` plus seeded noise; `kernels` is one (kernel, sigma) per plane. With a `matte`,
    the bars outside the picture stay clean."""
    header, frames = bench_clips.y4m_frames(clean)
    shapes = plane_shapes(header)
    rng = np.random.default_rng(seed)
    with open(path, "wb") as out:
        out.write(header)
        for data in frames:
            planes = []
            for p, (kernel, sigma) in zip(frame_planes(data, shapes), kernels):
                noise = shaped_noise(rng, p.shape, kernel, sigma) * matte_mask(matte, p.shape)
                planes.append(np.clip(np.rint(p + noise), 0, 255).astype(np.uint8))
            out.write(b"FRAME\n" + b"".join(p.tobytes() for p in planes))


def apply_matte(path, matte):
    """Sets the bars outside the picture of the YUV4MPEG2 file `path` to black, in place."""
    header, frames = bench_clips.y4m_frames(path)
    shapes = plane_shapes(header)
    body = []
    for data in frames:
        planes = [np.where(matte_mask(matte, p.shape), p, 16 if i == 0 else 128).astype(np.uint8)
                  for i, p in enumerate(frame_planes(data, shapes))]
        body.append(b"FRAME\n" + b"".join(p.tobytes() for p in planes))
    with open(path, "wb") as f:
        f.write(header + b"".join(body))


def encode(noisy, path, kind, kbps, interlaced):
    """Encodes `noisy` and writes the decoded pictures to `path` (4:2:0 YUV4MPEG2)."""
    rate = [f"-b:v", f"{kbps}k", "-minrate", f"{kbps}k", "-maxrate", f"{kbps}k"]
    if kind == "mpeg2":
        codec = ["-c:v", "mpeg2video", *rate, "-bufsize", "1835k", "-g", "12", "-bf", "2"]
        if interlaced:
            codec += ["-flags", "+ildct+ilme", "-top", "1"]
    else:
        codec = ["-c:v", "libx264", "-preset", "medium", *rate, "-bufsize", f"{kbps}k", "-g", "25",
                 "-x264-params", "nal-hrd=cbr:force-cfr=1" + (":interlaced=1:tff=1" if interlaced else "")]
    stream = path + (".m2v" if kind == "mpeg2" else ".h264")
    subprocess.run([*FFMPEG, "-i", noisy, "-threads", "1", *codec, "-f", "mpeg2video" if kind == "mpeg2" else "h264",
                    "-y", stream], check=True)
    subprocess.run([*FFMPEG, "-threads", "1", "-i", stream, "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe",
                    "-y", path], check=True)
    os.remove(stream)
    if interlaced:
        # The decoded stream's header may not say so; the filter reads the I tag.
        mark_interlaced(path)


def mark_interlaced(path):
    with open(path, "rb") as f:
        header = f.readline()
        rest = f.read()
    tags = [t for t in header.split() if not t.startswith(b"I")]
    tags.insert(4, b"It")
    with open(path, "wb") as f:
        f.write(b" ".join(tags) + b"\n" + rest)


def names(selection):
    """The clips a command line's --clips names: 'holdout', 'matted', 'all', or names joined by commas."""
    return {"holdout": list(HOLDOUT), "matted": list(MATTED), "all": list(ALL)}.get(selection) or selection.split(",")


def seed_of(name):
    if name in MATTED:
        return 7000 + sorted(MATTED).index(name)
    return 5000 + sorted(CLIPS).index(name) if name in CLIPS else 6000 + sorted(HOLDOUT).index(name)


def make(name, clean, noisy, frames, cache):
    """Writes the clean reference and the noisy clip `name`."""
    scene, kind, params = ALL[name]
    if kind == "analog":
        write_rgb(clean_frames(scene, frames, cache), clean, "yuv422p", False)
        ky, sy, kc, sc = params
        add_noise(clean, noisy, seed_of(name), [(ky, sy), (kc, sc), (kc, sc)])
        return
    sigma, kbps, interlaced = params
    source = clean_frames(scene, frames, cache, 2 if interlaced else 1)
    write_rgb(woven(source) if interlaced else source, clean, "yuv420p", interlaced)
    if interlaced:
        mark_interlaced(clean)
    matte = MATTED[name][3] if name in MATTED else None
    if matte is not None:
        apply_matte(clean, matte)
    raw = noisy + ".raw.y4m"
    add_noise(clean, raw, seed_of(name), [("white", sigma)] * 3, matte)
    encode(raw, noisy, kind, kbps, interlaced)
    os.remove(raw)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("name", nargs="?", choices=sorted(ALL))
    ap.add_argument("clean", nargs="?")
    ap.add_argument("noisy", nargs="?")
    ap.add_argument("--frames", type=int, default=150)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--cache", default=os.path.join(ROOT, "out", "bench", "photos"))
    args = ap.parse_args()
    if args.list or not args.noisy:
        for name, (scene, kind, params) in ALL.items():
            print(name, scene, kind, params, "(held out)" if name in HOLDOUT else
                  f"({MATTED[name][3]})" if name in MATTED else "")
        return
    make(args.name, args.clean, args.noisy, args.frames, args.cache)


if __name__ == "__main__":
    main()
