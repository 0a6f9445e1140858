#!/usr/bin/python3
"""Start-up time to the first painted frame of the root view, and memory at rest, of the program
against a bare WebKitGTK window of the same size showing a static page, measured in the same run.

  scripts/headless-desktop.sh bench/startup/startup_bench.py [--runs N] [--bare-options OPTS]

Start-up: from just before the process is started to the page's first contentful paint, as the
page's own clock reports it (performance.timeOrigin + the paint entry). Both sides are started with
automation allowed and a WebDriver session reads the paint entry, so both carry the driver's start.
Memory at rest: the sum of the proportional set sizes (smaps_rollup Pss) of the process and every
process below it (the web and network processes), ten seconds after the start, both started without
automation, the program with the generated test model in place. Runs alternate between the two.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("QUILL_BUILD_DIR", os.path.join(ROOT, "build", "release"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("QUILL_PROGRAM", os.path.join(BUILD, "src", "main", "quillotrane"))
os.environ.setdefault("QUILL_TEST_MODELS", os.path.join(BUILD, "test-models"))
os.environ.setdefault("QUILL_SPEECH_DIR", os.path.join(ROOT, ".cache", "speech"))

import desktop  # noqa: E402
from desktop import Folders, Program, wait_until  # noqa: E402
from page import install_models, write_settings  # noqa: E402

BARE = os.path.join(BUILD, "bench", "bare_webview")
PROGRAM_PATH = os.environ["QUILL_PROGRAM"]
REST_SECONDS = 10


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def tree_pss_mb(root):
    """The tree's summed PSS in MB, and a line naming each process's share."""
    shares = [(process_name(pid), pss_kib(pid) / 1024) for pid in process_tree(root)]
    return sum(mb for _, mb in shares), ", ".join(f"{name} {mb:.0f}" for name, mb in shares)


def stop(process):
    if process.poll() is None:
        process.kill()
        process.wait()


def fresh_folders():
    folders = Folders()
    install_models(folders)
    write_settings(folders)
    return folders


PAINTED = ("const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');"
           "return p ? performance.timeOrigin + p.startTime : null;")


def startup_ms(executable, options):
    """Start to first contentful paint, read through a WebDriver session."""
    folders = fresh_folders()
    program_path, desktop.PROGRAM = desktop.PROGRAM, executable
    try:
        started = time.time() * 1000
        program = Program(folders, extra_env={"BARE_WEBVIEW_OPTIONS": " ".join(options)})
    finally:
        desktop.PROGRAM = program_path
    try:
        program.attach()
        paint = wait_until(lambda: program.driver.execute_script(PAINTED), 15)
        return paint - started if paint else None
    finally:
        program.stop()
        folders.remove()


def at_rest(executable, options, measure):
    """Starts executable without automation, lets it rest REST_SECONDS, and returns measure(pid)."""
    folders = fresh_folders()
    env = dict(os.environ, **folders.env(), BARE_WEBVIEW_OPTIONS=" ".join(options))
    env.pop("QUILLOTRANE_AUTOMATION", None)
    process = subprocess.Popen([executable], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(REST_SECONDS)
        if process.poll() is not None:
            raise SystemExit(f"{executable} ended early with {process.returncode}")
        return measure(process.pid)
    finally:
        stop(process)
        folders.remove()


def memory_at_rest(executable, options):
    return at_rest(executable, options, tree_pss_mb)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bare-options", default="", help="options of the reference, e.g. '--accel=never'")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("No display: run under scripts/headless-desktop.sh")
    options = args.bare_options.split()
    results = {"bare_ms": [], "bare_mb": [], "app_ms": [], "app_mb": []}
    processes = {}
    sides = {"bare": BARE, "app": PROGRAM_PATH}
    for run in range(args.runs):
        # Alternate which side goes first, so neither always meets a warmer cache.
        order = ("bare", "app") if run % 2 == 0 else ("app", "bare")
        for side in order:
            results[f"{side}_ms"].append(startup_ms(sides[side], options if side == "bare" else []))
            mb, shares = memory_at_rest(sides[side], options if side == "bare" else [])
            results[f"{side}_mb"].append(mb)
            processes[side] = shares
        print(f"run {run + 1}: bare {results['bare_ms'][-1]:.0f} ms {results['bare_mb'][-1]:.1f} MB, "
              f"program {results['app_ms'][-1]:.0f} ms {results['app_mb'][-1]:.1f} MB", flush=True)
    median = {key: statistics.median(v for v in values if v is not None) for key, values in results.items()}
    print(f"reference (bare web view {' '.join(options) or 'defaults'}): start-up {median['bare_ms']:.0f} ms, "
          f"memory at rest {median['bare_mb']:.1f} MB (last run, MB: {processes['bare']})")
    print(f"program: start-up {median['app_ms']:.0f} ms, memory at rest {median['app_mb']:.1f} MB (last run, MB: {processes['app']})")
    print(f"start-up ratio {median['app_ms'] / median['bare_ms']:.2f} (goal <= 1.5), "
          f"memory ratio {median['app_mb'] / median['bare_mb']:.2f}, memory {median['app_mb']:.1f} MB (goal <= 150 MB)")


if __name__ == "__main__":
    main()
