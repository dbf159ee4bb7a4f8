#!/usr/bin/python3
"""Whether the element keeps up with live video played at its own rate.

Plays a noisy raw I420 clip through orvdenoise into a sink that keeps to
the clock and drops frames that arrive later than 20 ms (as a display
would), and counts the frames shown and dropped, per thread count, in
rounds that alternate them. Also reports how long the element took per
frame (from its buffers' arrival and departure) against the frame period,
which frames were dropped, and each processor's speed alone before and
after (thread_scaling.py's measure: the host may run one slower for a while).

    bench/live_rate.py                                  # 1920x1080 hq-live at 50 fps, 1 and 2 threads
    bench/live_rate.py --threads 2 --rounds 5 --frames 200
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

from thread_scaling import processor_speeds  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_clip(path, size, rate, frames):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate={rate}",
                    "-vf", "noise=alls=12:allf=t", "-frames:v", str(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo",
                    path], check=True)


def play(clip, size, rate, mode, threads):
    """The timestamps of the frames shown, and the element's time for each frame it passed on, in ms."""
    width, height = size.split("x")
    pipeline = Gst.parse_launch(
        f"filesrc location={clip} ! rawvideoparse width={width} height={height} format=i420 framerate={rate}/1 "
        f"! orvdenoise name=filter mode={mode} n-threads={threads} "
        f"! fakesink name=sink sync=true qos=true max-lateness=20000000 signal-handoffs=true")
    shown = []
    entered = {}
    spent = []

    def on_handoff(sink, buffer, pad):
        shown.append(buffer.pts)

    def on_enter(pad, info):
        entered[info.get_buffer().pts] = time.perf_counter()
        return Gst.PadProbeReturn.OK

    def on_leave(pad, info):
        start = entered.pop(info.get_buffer().pts, None)
        if start is not None:
            spent.append((time.perf_counter() - start) * 1000.0)
        return Gst.PadProbeReturn.OK

    pipeline.get_by_name("sink").connect("handoff", on_handoff)
    element = pipeline.get_by_name("filter")
    element.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, on_enter)
    element.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, on_leave)
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if message.type == Gst.MessageType.ERROR:
        sys.exit(f"live_rate: {message.parse_error()[0].message}")
    return shown, spent


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--rate", type=int, default=50)
    parser.add_argument("--mode", default="hq-live")
    parser.add_argument("--threads", default="1,2")
    parser.add_argument("--frames", type=int, default=120)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--plugin-dir", default=os.path.join(ROOT, "build", "native", "gst"))
    args = parser.parse_args()
    os.environ["GST_PLUGIN_PATH"] = args.plugin_dir
    Gst.init(None)
    with open("/proc/cpuinfo") as f:
        model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "unknown")
    print(f"live_rate: {model}, {os.cpu_count()} processors; {args.size} {args.mode} at {args.rate} fps, "
          f"{args.frames} frames, frame period {1000.0 / args.rate:.1f} ms")
    threads = [int(t) for t in args.threads.split(",")]
    print(f"live_rate: each processor alone, speed against the fastest: {processor_speeds()}", flush=True)
    with tempfile.TemporaryDirectory() as work:
        clip = os.path.join(work, "clip.yuv")
        make_clip(clip, args.size, args.rate, args.frames)
        for round_ in range(args.rounds):
            for n in threads:
                shown, spent = play(clip, args.size, args.rate, args.mode, n)
                period = Gst.SECOND // args.rate
                shown_frames = {round(pts / period) for pts in shown}
                dropped = [i for i in range(args.frames) if i not in shown_frames]
                # The first frames fill the filter's window; the rest are the steady state.
                steady = sorted(spent[3:]) or [0.0]
                print(f"round {round_ + 1} n-threads={n}: shown {len(shown)}, dropped {len(dropped)} "
                      f"{dropped if dropped else ''}; "
                      f"element {statistics.median(steady):.1f} ms a frame (median), "
                      f"{steady[int(0.95 * (len(steady) - 1))]:.1f} (95th percentile), {steady[-1]:.1f} (most)")
    print(f"live_rate: each processor alone after the rounds, speed against the fastest: {processor_speeds()}")


if __name__ == "__main__":
    main()
