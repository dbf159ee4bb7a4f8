"""The denoisers the peer comparison runs, and how one run is timed.

Every tool runs single-threaded, reads the noisy YUV4MPEG2 clip and writes its output as
4:2:2 YUV4MPEG2 into memory; that output is what gets scored, and the same run is timed.
Filter time is the run's processor time (user + system, from the kernel's accounting of
the child) minus that of a baseline run on the same input that does everything but filter:
ffmpeg with the null filter, orv-denoise with --off in the same --mode (frames still pass through the
plug-in's entry point but are not touched). Reading, parsing, converting and writing thus
cancel out alike.

Peer strengths. nlmeans and bm3d get the strength that matches the clip's known noise
level, chosen once by a sweep on two 20-frame pieces of the natural clips (frames 1-20 of
the photo pan, mostly smooth out-of-focus areas; frames 76-95 of the cut clip, the finely
textured wood), at σ5 and σ10, by the mean of the two pieces' mean luma PSNR (dB):

    nlmeans s (patch 7, research window 15, the defaults)
      σ5:  s=3 42.92   3.75 44.14   4.5 43.99   5 43.69   6.25 42.87
      σ10: s=6 39.97   7.5  41.14   8.5 41.00   10 40.64  12.5 40.12
    bm3d sigma, one step (estim=basic) / two steps (a basic estimate feeding estim=final, ref=1)
      σ5:  15 42.31/38.80  20 44.90/44.27  25 44.77/45.35  30 44.22/45.27
      σ10: 30 37.42/33.34  40 41.55/40.67  50 41.76/42.33  60 41.20/42.23

The smooth piece alone would want more strength, the textured one less; the choice is the
best compromise: nlmeans s = 0.75σ, bm3d two-step with sigma = 5σ (ffmpeg's bm3d sigma is
not on the pixels' scale). Two steps beat one by 0.45-0.6 dB (best against best) and, at the
chosen strength, by up to 1.2 dB on the wood. bm3d keeps group=1: any larger group makes it about 16 times slower still
(~0.2 fps at 720x576 on one thread), too slow for the bench.
Our own modes get no noise level: they measure it.
"""
import os
import subprocess
import sys

FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error"]
ONE_THREAD = ["-threads", "1", "-filter_threads", "1", "-filter_complex_threads", "1"]
REPEAT_BELOW_S = 5.0  # a run shorter than this is repeated (fastest kept): short runs jitter more

NLMEANS_S = {5: 3.75, 10: 7.5}
BM3D_SIGMA = {5: 25.0, 10: 50.0}


class Tool:
    """kind "orv": `args(sigma)` is orv-denoise's option list; kind "ffmpeg": a filter graph."""

    def __init__(self, key, kind, label, args, needs_mode=False):
        self.key, self.kind, self.label, self.args, self.needs_mode = key, kind, label, args, needs_mode

    def name(self, sigma):
        return self.label(sigma) if callable(self.label) else self.label

    def command(self, binary, noisy, out, sigma, off=False):
        if self.kind == "orv":
            # The baseline runs in the tool's own mode: the high-quality modes
            # read and write 4:2:2 planes as stored, the plug-in's converts them.
            own = self.args(sigma)
            mode = own[own.index("--mode"):own.index("--mode") + 2] if "--mode" in own else []
            args = [*mode, "--off"] if off else own
            # One thread, as the ffmpeg filters get (bench/thread_scaling.py measures more).
            return [binary, "--quiet", "--bench", "--threads", "1", *args, noisy, out]
        graph = "null" if off else self.args(sigma)
        return [*FFMPEG, *ONE_THREAD, "-i", noisy, *ONE_THREAD, "-lavfi", graph, "-pix_fmt", "yuv422p",
                "-f", "yuv4mpegpipe", "-y", out]


def bm3d_graph(sigma):
    s = f"{BM3D_SIGMA[sigma]:g}"
    return f"split[a][b];[a]bm3d=sigma={s}[basic];[b][basic]bm3d=sigma={s}:estim=final:ref=1"


TOOLS = [
    Tool("orv", "orv", "orv-denoise --mode plugin", lambda s: ["--mode", "plugin"]),
    Tool("orv-mc", "orv", "orv-denoise --mode plugin --mc yuv", lambda s: ["--mode", "plugin", "--mc", "yuv"]),
    Tool("hq", "orv", "orv-denoise --mode hq", lambda s: ["--mode", "hq"], needs_mode=True),
    Tool("hq-live", "orv", "orv-denoise --mode hq-live", lambda s: ["--mode", "hq-live"], needs_mode=True),
    Tool("hqdn3d", "ffmpeg", "hqdn3d (defaults)", lambda s: "hqdn3d"),
    Tool("atadenoise", "ffmpeg", "atadenoise (defaults)", lambda s: "atadenoise"),
    Tool("vaguedenoiser", "ffmpeg", "vaguedenoiser (defaults)", lambda s: "vaguedenoiser"),
    Tool("nlmeans", "ffmpeg", lambda s: f"nlmeans s={NLMEANS_S[s]:g}", lambda s: f"nlmeans=s={NLMEANS_S[s]:g}"),
    Tool("bm3d", "ffmpeg", lambda s: f"bm3d sigma={BM3D_SIGMA[s]:g}, two-step", bm3d_graph),
]


def accepts(binary, tool, work):
    """Whether this orv-denoise build runs `tool` (a --mode a build may not have yet): a 4-frame
    16x16 clip goes through with the tool's options. An unknown option or mode is a usage error."""
    probe = os.path.join(work, "probe.y4m")
    with open(probe, "wb") as f:
        f.write(b"YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C422\n" + (b"FRAME\n" + bytes(range(256)) * 2) * 4)
    try:
        ok = subprocess.run([binary, "--quiet", *tool.args(10), probe, os.devnull],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except OSError as e:  # e.g. the program is being rebuilt at this moment
        sys.exit(f"compare_peers: cannot run {binary}: {e}")
    os.remove(probe)
    return ok


def run_timed(cmd):
    """Runs cmd; returns its processor seconds (user + system) and its standard error."""
    try:
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    except OSError as e:  # replaced while the run went on, say
        sys.exit(f"compare_peers: cannot run {cmd[0]}: {e}")
    err = proc.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"compare_peers: failed ({code}): {' '.join(cmd)}\n{err}")
    return usage.ru_utime + usage.ru_stime, err


def fastest(cmd, repeats):
    """The fastest of up to `repeats` runs; runs of REPEAT_BELOW_S or more are not repeated."""
    best, err = None, ""
    for _ in range(max(repeats, 1)):
        t, err = run_timed(cmd)
        best = t if best is None else min(best, t)
        if t >= REPEAT_BELOW_S:
            break
    return best, err
