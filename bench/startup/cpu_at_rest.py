#!/usr/bin/python3
"""CPU at rest of the program and all its processes against a bare web view of the same size
showing a static page, measured in the same run: the CPU seconds the process tree uses over
REST_SECONDS after it has settled for REST_SECONDS, as a percentage of one core.

  scripts/headless-desktop.sh bench/startup/cpu_at_rest.py [--runs N]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup_bench import BARE, PROGRAM_PATH, REST_SECONDS, at_rest, process_tree  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(root):
    total = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])   # utime and stime
        except (OSError, IndexError, ValueError):
            continue
    return total / TICKS


def cpu_percent_at_rest(executable):
    def over_the_next_rest(pid):
        before = cpu_seconds(pid)
        time.sleep(REST_SECONDS)
        return (cpu_seconds(pid) - before) / REST_SECONDS * 100
    return at_rest(executable, [], over_the_next_rest)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("No display: run under scripts/headless-desktop.sh")
    results = {"bare": [], "app": []}
    for run in range(args.runs):
        order = ("bare", "app") if run % 2 == 0 else ("app", "bare")
        for side in order:
            results[side].append(cpu_percent_at_rest(BARE if side == "bare" else PROGRAM_PATH))
        print(f"run {run + 1}: bare {results['bare'][-1]:.2f} %, program {results['app'][-1]:.2f} %", flush=True)
    bare, app = statistics.median(results["bare"]), statistics.median(results["app"])
    ratio = f"{app / bare:.2f}" if bare > 0 else "n/a (the reference used no CPU)"
    print(f"cpu at rest: bare {bare:.2f} %, program {app:.2f} %, ratio {ratio}")


if __name__ == "__main__":
    main()
