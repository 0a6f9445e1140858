#!/usr/bin/python3
"""Start-up time to the first painted frame of the root view, and memory at rest, of the program
against a bare WebKitGTK window of the same size showing a static page, measured in the same run.

  scripts/headless-desktop.sh bench/startup/startup_bench.py [--runs N] [--bare-options OPTS]

Start-up: from just before the process is started to the page's first contentful paint, as the
page's own clock reports it (performance.timeOrigin + the paint entry). Both sides are started with
automation allowed and a WebDriver session reads the paint entry, so both carry the driver's start.
Each run measures it twice per side: cold, with an empty GL shader cache (MESA_SHADER_CACHE_DIR and
XDG_CACHE_HOME point at fresh folders), as at a user's very first start, when the software GL driver
compiles every shader it uses; and warm, with one shader cache that both sides filled in starts
before the first run, as at every later start.
On screen: the same two starts (cold and warm) again, without automation, timed from just before the
process is started to the first frame on the X screen whose pixels hold text (screen_watch.py). The
paint stamp above is taken in the web process before the frame is composited and shown; with an
empty shader cache the bare page's first frame already holds text and is stamped before the
compositor compiles its shaders, while the program's first frame is the empty page before its
script has run, so its stamp comes only after that frame's compile. The screen times both the same.
Memory at rest: ten seconds after the start, both started without automation (warm shader cache),
the program with the generated test model in place, two sums over the process and every process
below it (the web and network processes). The reference is like with like: the bare web view with
the program's own WebKit settings (CPU painting, WEBKIT_SKIA_ENABLE_CPU_RENDERING=1, two allocator
arenas, MALLOC_ARENA_MAX=2, and the document-viewer cache model) plus a bare process holding the
same recognizer (the same model files and thread count) through the speech library's C API
(bench/startup/bare_recognizer.cpp), summed.
Start-up's reference stays the bare web view as given by --bare-options (defaults).
- PSS: the proportional set sizes (smaps_rollup Pss). A page shared with any other process counts
  a share, so the figure moves with whatever else runs: other WebKit programs share the library's
  pages and lower it.
- tree-local PSS: pages split only among the tree's own processes. Every present page of every
  mapping is found by its physical frame (/proc/PID/pagemap, which gives frames to root only); a
  frame mapped by k processes of the tree counts 1/k to each of them, so the tree's sum is its
  number of distinct frames, whoever else maps them. (The shared zero page is not counted, as PSS
  does not count it.) Needs root; without it the figure is reported as unavailable.
Runs alternate which side goes first. Each figure is also printed as a "figure" line: the name,
then min, median and max over the runs of the per-run ratio program / bare (bench/write_report.py
reads these).
"""

import argparse
import array
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from program_paths import BUILD, HERE, ROOT  # noqa: E402,F401

import desktop  # noqa: E402
from desktop import Folders, Program, wait_until  # noqa: E402
from page import MODEL_FOLDER, install_models, models_dir, write_settings  # noqa: E402
from screen_watch import ms_to_text_on_screen  # noqa: E402

BARE = os.path.join(BUILD, "bench", "bare_webview")
BARE_RECOGNIZER = os.path.join(BUILD, "bench", "bare_recognizer")
# The program's own WebKit settings (src/shell/gtk/web_window.cpp), for the memory reference.
PROGRAM_WEBKIT_OPTIONS = ["--cache=viewer"]
PROGRAM_WEBKIT_ENV = {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1", "MALLOC_ARENA_MAX": "2"}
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


PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
FRAME_MASK = (1 << 55) - 1
ZERO_PAGE_FLAG = 1 << 24   # KPF_ZERO_PAGE in /proc/kpageflags
BLOCK = 4096               # pagemap entries read and skipped at once when all are absent


def resident_ranges(pid):
    """(start, end) of every mapping of pid with resident pages, from its smaps."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                start, end = first.split("-")
                current = (int(start, 16), int(end, 16))
            elif first == "Rss:" and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def mapped_frames(pid):
    """The physical frames of every present page pid maps, as a set."""
    frames = set()
    empty = bytes(BLOCK * 8)
    with open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
        for start, end in resident_ranges(pid):
            offset, last = start // PAGE * 8, end // PAGE * 8
            while offset < last:
                data = os.pread(pagemap.fileno(), min(BLOCK * 8, last - offset), offset)
                if not data:
                    break
                offset += len(data)
                if data == empty[:len(data)]:
                    continue
                frames.update(entry & FRAME_MASK for entry in array.array("Q", data) if entry & PRESENT)
    return frames


def without_zero_page(frames):
    with open("/proc/kpageflags", "rb", buffering=0) as flags:
        for frame in list(frames):
            word = os.pread(flags.fileno(), 8, frame * 8)
            if len(word) == 8 and int.from_bytes(word, "little") & ZERO_PAGE_FLAG:
                frames.discard(frame)
    return frames


def tree_local_pss_mb(pids):
    """Per pid, its pages split only among pids, in MB; none where the frames cannot be read."""
    try:
        frames = {pid: mapped_frames(pid) for pid in pids}
    except OSError:
        return None
    if any(frames.values()) and all(frame == 0 for found in frames.values() for frame in found):
        return None   # Frames read as 0: not root.
    sharers = {}
    for found in frames.values():
        for frame in found:
            sharers[frame] = sharers.get(frame, 0) + 1
    counted = without_zero_page(set(sharers))
    return {pid: sum(1 / sharers[frame] for frame in found if frame in counted) * PAGE / 2**20
            for pid, found in frames.items()}


def tree_pss_mb(root, *more_roots):
    """The tree's (or trees') summed PSS and tree-local PSS in MB (none when unavailable), and a
    line naming each process's shares."""
    pids = [pid for top in (root, *more_roots) for pid in process_tree(top)]
    plain = {pid: pss_kib(pid) / 1024 for pid in pids}
    local = tree_local_pss_mb(pids)
    shares = ", ".join(f"{process_name(pid)} {plain[pid]:.0f}" + (f"/{local[pid]:.0f}" if local else "") for pid in pids)
    return sum(plain.values()), (sum(local.values()) if local else None), shares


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


def side_env(options, shader_cache):
    return {"BARE_WEBVIEW_OPTIONS": " ".join(options), "MESA_SHADER_CACHE_DIR": shader_cache}


def startup_ms(executable, options, shader_cache):
    """Start to first contentful paint, read through a WebDriver session. The folders (with
    XDG_CACHE_HOME) are always fresh; shader_cache is the GL shader cache's folder."""
    folders = fresh_folders()
    program_path, desktop.PROGRAM = desktop.PROGRAM, executable
    try:
        started = time.time() * 1000
        program = Program(folders, extra_env=side_env(options, shader_cache))
    finally:
        desktop.PROGRAM = program_path
    try:
        program.attach()
        paint = wait_until(lambda: program.driver.execute_script(PAINTED), 15)
        return paint - started if paint else None
    finally:
        program.stop()
        folders.remove()


def cold_startup_ms(executable, options, measure=None):
    shader_cache = tempfile.mkdtemp(prefix="quill-bench-shaders-")
    try:
        return (measure or startup_ms)(executable, options, shader_cache)
    finally:
        shutil.rmtree(shader_cache, ignore_errors=True)


def user_env(folders, options, shader_cache=None, extra_env=None):
    """The environment of a start as a user makes it (no automation), in the given folders."""
    env = dict(os.environ, **folders.env(), **(extra_env or {}), BARE_WEBVIEW_OPTIONS=" ".join(options))
    if shader_cache:
        env["MESA_SHADER_CACHE_DIR"] = shader_cache
    env.pop("QUILLOTRANE_AUTOMATION", None)
    return env


def on_screen_ms(executable, options, shader_cache):
    """Start to the first frame on screen with text (screen_watch), started without automation as
    a user starts it; fresh folders, shader_cache as in startup_ms."""
    folders = fresh_folders()
    env = user_env(folders, options, shader_cache)
    process = None
    try:
        ms, process = ms_to_text_on_screen(
            lambda: subprocess.Popen([executable], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return ms
    finally:
        if process:
            stop(process)
        folders.remove()


def at_rest(executable, options, measure, shader_cache=None, extra_env=None):
    """Starts executable without automation, lets it rest REST_SECONDS, and returns measure(pid)."""
    folders = fresh_folders()
    env = user_env(folders, options, shader_cache, extra_env)
    process = subprocess.Popen([executable], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(REST_SECONDS)
        if process.poll() is not None:
            raise SystemExit(f"{executable} ended early with {process.returncode}")
        return measure(process.pid)
    finally:
        stop(process)
        folders.remove()


def memory_at_rest(executable, options, shader_cache=None):
    return at_rest(executable, options, tree_pss_mb, shader_cache)


def reference_memory_at_rest(options, shader_cache=None):
    """The bare web view with the program's WebKit settings, and beside it the bare recognizer
    process, measured together."""
    folders = fresh_folders()
    model = os.path.join(models_dir(folders), MODEL_FOLDER)
    recognizer = subprocess.Popen([BARE_RECOGNIZER, model], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        if recognizer.stdout.readline().strip() != b"ready":
            raise SystemExit(f"{BARE_RECOGNIZER} did not make its recognizer")
        return at_rest(BARE, options + PROGRAM_WEBKIT_OPTIONS, lambda pid: tree_pss_mb(pid, recognizer.pid),
                       shader_cache, PROGRAM_WEBKIT_ENV)
    finally:
        stop(recognizer)
        folders.remove()


def spread(values):
    values = [v for v in values if v is not None]
    return (min(values), statistics.median(values), max(values)) if values else None


def ratios(results, key):
    return [app / bare for bare, app in zip(results["bare"][key], results["app"][key])
            if bare is not None and app is not None and bare > 0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bare-options", default="", help="options of the reference, e.g. '--accel=never'")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("No display: run under scripts/headless-desktop.sh")
    options = args.bare_options.split()
    sides = {"bare": BARE, "app": PROGRAM_PATH}
    side_options = {"bare": options, "app": []}
    keys = ("cold_ms", "warm_ms", "shown_cold_ms", "shown_warm_ms", "pss_mb", "local_mb")
    results = {side: {key: [] for key in keys} for side in sides}
    processes = {}

    def shown(value, unit):
        return f"{value:.0f} {unit}" if unit == "ms" and value is not None else \
            f"{value:.1f} {unit}" if value is not None else "n/a"
    print(f"load before: {open('/proc/loadavg').read().split()[:3]}", flush=True)
    warm_cache = tempfile.mkdtemp(prefix="quill-bench-shaders-warm-")
    try:
        # Both sides fill the one warm shader cache before the first measured start.
        for side in sides:
            startup_ms(sides[side], side_options[side], warm_cache)
        cached = sum(len(files) for _, _, files in os.walk(warm_cache))
        for run in range(args.runs):
            # Alternate which side goes first, so neither always meets a warmer page cache.
            order = ("bare", "app") if run % 2 == 0 else ("app", "bare")
            for side in order:
                figures = results[side]
                figures["cold_ms"].append(cold_startup_ms(sides[side], side_options[side]))
                figures["warm_ms"].append(startup_ms(sides[side], side_options[side], warm_cache))
                figures["shown_cold_ms"].append(cold_startup_ms(sides[side], side_options[side], on_screen_ms))
                figures["shown_warm_ms"].append(on_screen_ms(sides[side], side_options[side], warm_cache))
                if side == "bare":
                    pss, local, shares = reference_memory_at_rest(side_options[side], warm_cache)
                else:
                    pss, local, shares = memory_at_rest(sides[side], side_options[side], warm_cache)
                figures["pss_mb"].append(pss)
                figures["local_mb"].append(local)
                processes[side] = shares
            line = []
            for side, name in (("bare", "bare"), ("app", "program")):
                f = {key: values[-1] for key, values in results[side].items()}
                local = f"{f['local_mb']:.1f}" if f["local_mb"] is not None else "n/a"
                line.append(f"{name} cold {f['cold_ms']:.0f} ms warm {f['warm_ms']:.0f} ms "
                            f"on screen cold {shown(f['shown_cold_ms'], 'ms')} warm {shown(f['shown_warm_ms'], 'ms')} "
                            f"PSS {f['pss_mb']:.1f} MB tree-local {local} MB")
            print(f"run {run + 1}: " + ", ".join(line), flush=True)
    finally:
        shutil.rmtree(warm_cache, ignore_errors=True)
    median = {side: {key: (spread(values) or (None, None, None))[1] for key, values in figures.items()}
              for side, figures in results.items()}

    for side, name in (("bare", f"reference (start-up: bare web view {' '.join(options) or 'defaults'}; memory: bare web view "
                                 f"{' '.join(options + PROGRAM_WEBKIT_OPTIONS)} with CPU painting + bare recognizer process)"),
                       ("app", "program")):
        m = median[side]
        print(f"{name}: start-up cold {shown(m['cold_ms'], 'ms')}, warm {shown(m['warm_ms'], 'ms')}; on screen cold "
              f"{shown(m['shown_cold_ms'], 'ms')}, warm {shown(m['shown_warm_ms'], 'ms')}; memory at rest "
              f"PSS {shown(m['pss_mb'], 'MB')}, tree-local {shown(m['local_mb'], 'MB')} "
              f"(last run, MB PSS/tree-local: {processes[side]})")
    print(f"warm shader cache: {cached} files, filled by one start of each side before the runs")
    goals = {"startup_cold": "", "startup_warm": " (goal <= 1.3)", "startup_shown_cold": " (goal <= 1.4)",
             "startup_shown_warm": " (goal <= 1.3)", "memory_pss": " (goal <= 1.10)", "memory_tree_local": " (goal <= 1.10)"}
    for name, key in (("startup_cold", "cold_ms"), ("startup_warm", "warm_ms"), ("startup_shown_cold", "shown_cold_ms"),
                      ("startup_shown_warm", "shown_warm_ms"), ("memory_pss", "pss_mb"), ("memory_tree_local", "local_mb")):
        figure = spread(ratios(results, key))
        if figure:
            print(f"figure {name} {figure[0]:.2f} {figure[1]:.2f} {figure[2]:.2f}{goals[name]}")
        else:
            print(f"figure {name} n/a")
    print(f"load after: {open('/proc/loadavg').read().split()[:3]}", flush=True)


if __name__ == "__main__":
    main()
