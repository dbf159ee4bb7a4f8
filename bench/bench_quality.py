"""Per-frame quality of a denoised clip against the clean one, from ffmpeg's psnr and ssim filters.

Each plane (Y, U, V) is scored on its own: the filters' stats files give one line per frame
with the PSNR and SSIM of every plane. Identical frames ("inf" dB) count as 99 dB.
"""
import os
import re
import subprocess

FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error"]
PLANES = ("y", "u", "v")


class Scores:
    """Per-frame lists: psnr["y"][n] is frame n's luma PSNR in dB, ssim["u"][n] its U-plane SSIM."""

    def __init__(self, psnr, ssim):
        self.psnr, self.ssim = psnr, ssim

    @property
    def frames(self):
        return len(self.psnr["y"])


def mean(values):
    return sum(values) / len(values) if values else float("nan")


def measure(path, clean, work):
    """Scores of `path` against `clean` (same size and chroma layout)."""
    pfile, sfile = os.path.join(work, "psnr.log"), os.path.join(work, "ssim.log")
    graph = f"[1:v]split[c1][c2];[0:v][c1]psnr=stats_file={pfile}[m];[m][c2]ssim=stats_file={sfile}"
    subprocess.run([*FFMPEG, "-i", path, "-i", clean, "-lavfi", graph, "-f", "null", "-"], check=True)
    with open(pfile) as f:
        plog = f.read()
    with open(sfile) as f:
        slog = f.read()
    os.remove(pfile)
    os.remove(sfile)

    def column(pattern, text):
        return [min(float(m.group(1)), 99.0) for m in re.finditer(pattern, text)]

    psnr = {p: column(rf"\bpsnr_{p}:(\S+)", plog) for p in PLANES}
    ssim = {p: column(rf"\b{p.upper()}:(\S+)", slog) for p in PLANES}
    return Scores(psnr, ssim)


def worst_margin_after(tool, noisy, first):
    """Lowest (tool − noisy input) luma PSNR over frames `first`.. and the frame where it falls."""
    margins = [(t - n, i) for i, (t, n) in enumerate(zip(tool.psnr["y"], noisy.psnr["y"])) if i >= first]
    return min(margins) if margins else (float("nan"), None)
