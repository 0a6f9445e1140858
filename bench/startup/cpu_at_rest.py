#!/usr/bin/python3
"""CPU at rest of the program and all its processes against a bare web view of the same size
showing a static page, measured in the same run: the CPU seconds the process tree uses over a
window (--seconds, 60 by default) after it has settled for REST_SECONDS, as a percentage of one
core. For the UI process (the one started; the web and network processes are below it) it also
reports its own CPU and its wake-ups a second: the voluntary and involuntary context switches of
all its threads over the window, with the threads that woke most by name.

  scripts/headless-desktop.sh bench/startup/cpu_at_rest.py [--runs N] [--seconds S]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup_bench import BARE, PROGRAM_PATH, at_rest, process_tree  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def process_cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS   # utime and stime
    except (OSError, IndexError, ValueError):
        return 0


def tree_cpu_seconds(root):
    return sum(process_cpu_seconds(pid) for pid in process_tree(root))


def thread_switches(pid):
    """Context switches so far of each live thread of pid: {tid: (name, count)}."""
    threads = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return threads
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                name = comm.read().strip()
            count = 0
            with open(f"/proc/{pid}/task/{tid}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        count += int(line.split()[1])
            threads[tid] = (name, count)
        except (OSError, ValueError):
            continue
    return threads


def measure_at_rest(executable, seconds):
    def over_the_window(pid):
        tree_before, ui_before, switches_before = tree_cpu_seconds(pid), process_cpu_seconds(pid), thread_switches(pid)
        time.sleep(seconds)
        tree_after, ui_after, switches_after = tree_cpu_seconds(pid), process_cpu_seconds(pid), thread_switches(pid)
        # A thread started in the window counts from nothing; one that ended in it is not seen.
        per_thread = {}
        for tid, (name, count) in switches_after.items():
            woke = count - switches_before.get(tid, (name, 0))[1]
            per_thread[name] = per_thread.get(name, 0) + woke
        return {
            "tree": (tree_after - tree_before) / seconds * 100,
            "ui": (ui_after - ui_before) / seconds * 100,
            "wakeups": sum(per_thread.values()) / seconds,
            "threads": sorted(((woke / seconds, name) for name, woke in per_thread.items()), reverse=True),
        }
    return at_rest(executable, [], over_the_window)


def busiest(threads, count=4):
    return ", ".join(f"{name} {rate:.1f}" for rate, name in threads[:count] if rate > 0) or "none"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=60, help="length of the window measured at rest")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("No display: run under scripts/headless-desktop.sh")
    results = {"bare": [], "app": []}
    for run in range(args.runs):
        order = ("bare", "app") if run % 2 == 0 else ("app", "bare")
        for side in order:
            results[side].append(measure_at_rest(BARE if side == "bare" else PROGRAM_PATH, args.seconds))
        bare, app = results["bare"][-1], results["app"][-1]
        print(f"run {run + 1}: bare {bare['tree']:.2f} %, program {app['tree']:.2f} %; UI process: "
              f"bare {bare['ui']:.2f} % and {bare['wakeups']:.1f} wake-ups/s, "
              f"program {app['ui']:.2f} % and {app['wakeups']:.1f} wake-ups/s", flush=True)
        print(f"  wake-ups/s by thread: bare {busiest(bare['threads'])}; program {busiest(app['threads'])}", flush=True)

    def median(side, key):
        return statistics.median(r[key] for r in results[side])
    bare, app = median("bare", "tree"), median("app", "tree")
    ratio = f"{app / bare:.2f}" if bare > 0 else "n/a (the reference used no CPU)"
    print(f"cpu at rest over {args.seconds:g} s: bare {bare:.2f} %, program {app:.2f} %, ratio {ratio}")
    print(f"UI process at rest: bare {median('bare', 'ui'):.2f} % and {median('bare', 'wakeups'):.1f} wake-ups/s, "
          f"program {median('app', 'ui'):.2f} % and {median('app', 'wakeups'):.1f} wake-ups/s")


if __name__ == "__main__":
    main()
