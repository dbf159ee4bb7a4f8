#!/usr/bin/env python3
"""Frames per second of each filter on 1 and more threads, as a table.

Runs orv-denoise --bench on a generated noisy clip at each size, for each
filter and thread count, in rounds that alternate the thread counts (and,
with --base, an older build at one thread), so that a load which comes and
goes on a shared machine falls on all of them alike. Reports the median and
the best of the rounds by the clock, the processor time per frame summed
over the threads, the clock speed-up over one thread, and how many
processors other work kept busy during the runs (from /proc/stat): two
threads cannot be faster than one while other work holds the second
processor. The load average before and after goes with the table.

A virtual machine's processors can also be taken away by its host, which
/proc/stat does not show: before and after the rounds every processor
spins for two seconds at once, and the share of that time each one was
stopped (in pauses of 2 ms or more) and the longest pause are printed. A
frame split over threads waits for the slowest, so each pause of one
processor holds them all. The host may also run one processor slower than
another for minutes at a time: each one's speed alone (a busy loop, the
others idle), against the fastest, is printed before and after as well.
A one-thread run on the slower one would make two threads look more than
twice as fast: in each round, every one-thread run (the base's too) is
made once on each processor, pinned there, and the faster one counts.

With --ceiling, each round also runs two one-thread filters at once, each
pinned to a processor of its own, on the same clip: nothing is shared
between them but the machine (its caches, its memory, whatever the host
runs its processors on), so the sum of their frames per second, against
one thread alone, is the most that splitting one filter over two threads
could reach here ("2 x 1 at once" in the table).

    bench/thread_scaling.py                                  # 720x576 and 1920x1080, 1 and 2 threads
    bench/thread_scaling.py --threads 1,2,4 --rounds 5 --base /tmp/old/orv-denoise
    bench/thread_scaling.py --load                           # the last processor kept busy meanwhile
    bench/thread_scaling.py --ceiling                        # and two one-thread runs at once
"""
import argparse
import multiprocessing
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The plug-in's filter as hosts run it, on packed 4:2:2; the others on I420.
FORMATS = {"plugin": "yuv422p", "hq": "yuv420p", "hq-live": "yuv420p"}


def make_clip(path, size, frames, pix_fmt):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25",
                    "-vf", "noise=alls=12:allf=t", "-frames:v", str(frames), "-pix_fmt", pix_fmt,
                    "-f", "yuv4mpegpipe", path], check=True)


def busy_seconds():
    """Processor time every process has had since boot (user, nice, system, irq)."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    return (fields[0] + fields[1] + fields[2] + fields[5] + fields[6]) / os.sysconf("SC_CLK_TCK")


def run(binary, mode, threads, clip, cpu=None):
    """Clock fps, fps per processor, and the processors other work kept busy meanwhile; on processor `cpu` alone
    when given."""
    cmd = [binary, "--quiet", "--bench", "--mode", mode, clip, "/dev/null"]
    if threads is not None:
        cmd[1:1] = ["--threads", str(threads)]
    before, started = busy_seconds(), os.times()
    pin = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
    err = subprocess.run(cmd, check=True, capture_output=True, text=True, preexec_fn=pin).stderr
    after, ended = busy_seconds(), os.times()
    words = dict(w.split("=", 1) for w in err.split() if "=" in w)
    own = (ended.children_user + ended.children_system) - (started.children_user + started.children_system)
    elapsed = ended.elapsed - started.elapsed
    others = max(0.0, (after - before) - own) / elapsed if elapsed > 0 else 0.0
    return float(words["filter_fps"]), float(words["filter_cpu_fps"]), others


def run_pair(binary, mode, clip, cpus):
    """Two one-thread runs at once, pinned to cpus[0] and cpus[1]: the sum of their clock fps."""
    cmd = [binary, "--quiet", "--bench", "--mode", mode, "--threads", "1", clip, "/dev/null"]
    procs = [subprocess.Popen(cmd, stderr=subprocess.PIPE, text=True,
                              preexec_fn=(lambda c=cpu: os.sched_setaffinity(0, {c}))) for cpu in cpus[:2]]
    total = 0.0
    for p in procs:
        err = p.communicate()[1]
        if p.returncode != 0:
            raise subprocess.CalledProcessError(p.returncode, cmd, stderr=err)
        words = dict(w.split("=", 1) for w in err.split() if "=" in w)
        total += float(words["filter_fps"])
    return total, total / 2, 0.0


def spin_pauses(seconds, out):
    """Spins for `seconds`; puts the time this process stood still in pauses of 2 ms or more, and the longest."""
    start = last = time.perf_counter()
    lost = longest = 0.0
    while last - start < seconds:
        now = time.perf_counter()
        if now - last >= 0.002:
            lost += now - last
            longest = max(longest, now - last)
        last = now
    out.put((lost / seconds, longest))


def host_pauses(seconds=2.0):
    """Every processor busy at once: how much of the time each lost to pauses, and the longest pause."""
    queue = multiprocessing.Queue()
    spinners = [multiprocessing.Process(target=spin_pauses, args=(seconds, queue)) for _ in range(os.cpu_count())]
    for p in spinners:
        p.start()
    results = [queue.get() for _ in spinners]
    for p in spinners:
        p.join()
    return ", ".join(f"{share * 100:.1f}% (longest {longest * 1000:.0f} ms)" for share, longest in sorted(results))


def spin_rate(cpu, seconds, out):
    """A busy loop's iterations per second on processor `cpu` alone."""
    os.sched_setaffinity(0, {cpu})
    n = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        for _ in range(1000):
            n += 1
    out.put(n / seconds)


def busy_forever(cpu):
    os.sched_setaffinity(0, {cpu})
    while True:
        pass


def processor_speeds(seconds=0.5):
    """Each processor in turn, the others idle: its speed relative to the fastest."""
    queue = multiprocessing.Queue()
    rates = []
    for cpu in sorted(os.sched_getaffinity(0)):
        p = multiprocessing.Process(target=spin_rate, args=(cpu, seconds, queue))
        p.start()
        rates.append((cpu, queue.get()))
        p.join()
    fastest = max(rate for _, rate in rates)
    return ", ".join(f"{cpu}: {rate / fastest:.2f}" for cpu, rate in rates)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.environ.get("ORV_DENOISE", os.path.join(ROOT, "build/native/orv-denoise")))
    ap.add_argument("--base", help="an older orv-denoise (no --threads) measured alongside at one thread")
    ap.add_argument("--sizes", default="720x576,1920x1080")
    ap.add_argument("--modes", default="plugin,hq,hq-live")
    ap.add_argument("--threads", default="1,2")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--frames", type=int, default=int(os.environ.get("BENCH_FRAMES", "50")))
    ap.add_argument("--ceiling", action="store_true",
                    help="also run two one-thread filters at once, one on each of the first two processors")
    ap.add_argument("--load", action="store_true",
                    help="keep the last processor busy with a loop of its own during the rounds, as other "
                         "work on a desktop would")
    args = ap.parse_args()
    counts = [int(t) for t in args.threads.split(",")]
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                 "unknown processor")
    print(f"thread_scaling: {model}, {os.cpu_count()} processors; load average {load()}")
    print(f"thread_scaling: all processors spinning, time each stood still: {host_pauses()}")
    print(f"thread_scaling: each processor alone, speed against the fastest: {processor_speeds()}", flush=True)
    rows = []
    hog = None
    if args.load:
        last = max(os.sched_getaffinity(0))
        hog = multiprocessing.Process(target=busy_forever, args=(last,), daemon=True)
        hog.start()
        print(f"thread_scaling: processor {last} kept busy by a loop of its own during the rounds", flush=True)
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=shm) as work:
        for size in args.sizes.split(","):
            for mode in args.modes.split(","):
                clip = os.path.join(work, f"{size}-{FORMATS[mode]}.y4m")
                if not os.path.exists(clip):
                    make_clip(clip, size, args.frames, FORMATS[mode])
                runs = {t: [] for t in counts}
                if args.base:
                    runs["base"] = []
                pair_cpus = sorted(os.sched_getaffinity(0))
                if args.ceiling and len(pair_cpus) >= 2:
                    runs["pair"] = []
                for _ in range(args.rounds):
                    for t in runs:
                        if t == "pair":
                            runs[t].append(run_pair(args.bin, mode, clip, pair_cpus))
                            continue
                        binary, threads = (args.base, None) if t == "base" else (args.bin, t)
                        cpus = sorted(os.sched_getaffinity(0)) if t in ("base", 1) else [None]
                        runs[t].append(max((run(binary, mode, threads, clip, cpu) for cpu in cpus),
                                           key=lambda r: r[0]))
                one = statistics.median(r[0] for r in runs[counts[0]])
                for t, results in runs.items():
                    clock = [r[0] for r in results]
                    cpu = [r[1] for r in results]
                    others = [r[2] for r in results]
                    label = {"base": "1 (base)", "pair": "2 x 1 at once"}.get(t, str(t))
                    rows.append((size, mode, label, statistics.median(clock),
                                 max(clock), statistics.median(cpu), statistics.median(clock) / one,
                                 statistics.median(others)))
                    print(f"thread_scaling: {size} {mode} threads {rows[-1][2]}: clock fps "
                          f"{', '.join(f'{c:.1f}' for c in clock)}; processors busy with other work "
                          f"{', '.join(f'{o:.1f}' for o in others)}", flush=True)
    if hog is not None:
        hog.terminate()
        hog.join()
    print()
    print("| size | filter | threads | clock fps (median) | clock fps (best) | fps per processor | speed-up "
          "| other work (processors) |")
    print("|---|---|---|---|---|---|---|---|")
    for size, mode, t, med, best, cpu, up, others in rows:
        print(f"| {size} | {mode} | {t} | {med:.1f} | {best:.1f} | {cpu:.1f} | {up:.2f}x | {others:.1f} |")
    print(f"\nload average after: {load()}")
    print(f"all processors spinning after the rounds, time each stood still: {host_pauses()}")
    print(f"each processor alone after the rounds, speed against the fastest: {processor_speeds()}")


if __name__ == "__main__":
    sys.exit(main())
