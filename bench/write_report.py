#!/usr/bin/env python3
"""Writes bench/README.md from the results scripts/bench.sh gathered in one folder.

  write_report.py RESULTS_DIR README

Each Google Benchmark's repetitions give min, median and max of every ratio counter ("ratio",
"ratio_to_shell", "percent_of_block"); the start-up and memory figures are the "figure" lines the
start-up script printed (name, min, median, max of the per-run ratio, an optional goal), shown as a
table, followed by everything the start-up and CPU scripts printed.
"""

import datetime
import json
import os
import statistics
import subprocess
import sys

RATIO_COUNTERS = ("ratio", "ratio_to_shell", "cpu_ratio", "percent_of_block", "ratio_with_resampling", "peak_ratio",
                  "after_over_before", "ref_after_over_before", "load1")

# What each benchmark is compared with, as it is (the benchmark's source has the details).
REFERENCES = [
    "speech_bench: the speech library's C API called directly (configuration filled by hand; stream, "
    "accept, decode, result), the 10 s decode with the same thread count as our recognizer.",
    "history_bench: the sqlite3 shell running the same SQL on the same file; for the search command "
    "(the query to the script text handed to the web view) the shell writes the same rows as JSON "
    "(`.mode json`, the same keys and values), at 100,000 and 1,000,000 rows.",
    "download_bench: `curl` writing the same 200 MB file from the same local HTTPS server, then "
    "`openssl dgst -sha256` (the same library's SHA-256 as ours) reading it.",
    "dictation_bench, stop to clipboard: a bare decode (C API) of exactly the samples the stop itself "
    "hands to the recognizer, recorded during the stop (the live worker has decoded the bursts before; a stop that decodes nothing has no ratio).",
    "audio_decode_bench: `ffmpeg` decoding the same file only (its own rate and channels); our down-mix "
    "and nearest-sample resampling is timed apart and taken off our time (`ratio_with_resampling` keeps it).",
    "import_memory_bench: a process of the C API reading the same 60-minute WAV file into one buffer and "
    "decoding it in the same 15 s chunks, pointers into the buffer; peak rise and memory after, each side "
    "in a fresh process.",
    "live_worker_bench: the bare library calls on the same audio.",
    "start-up: a bare WebKitGTK window of the same size showing a static page (defaults); timed twice, "
    "to the page's own first-contentful-paint stamp (read through a WebDriver session on both sides) and "
    "to the first frame with text on the X screen (`bench/startup/screen_watch.py`, both sides started as "
    "a user starts them). The stamp is taken before the frame is composited: with an empty shader cache "
    "the static page stamps its first frame before the compositor has compiled its shaders, ours stamps "
    "its second frame after the first one's compile, so only the screen's figure times the same thing on "
    "both sides.",
    "memory at rest: the bare web view with the program's WebKit settings (CPU painting, two "
    "allocator arenas, the document-viewer cache model) plus a bare process holding the same recognizer through the C API, summed.",
    "CPU at rest: the bare web view.",
]


def benchmark_rows(path):
    with open(path) as f:
        report = json.load(f)
    runs = {}
    for entry in report.get("benchmarks", []):
        if entry.get("run_type") != "iteration":
            continue
        for counter in RATIO_COUNTERS:
            if counter in entry:
                runs.setdefault((entry["run_name"], counter), []).append(float(entry[counter]))
    return [(name, counter, min(v), statistics.median(v), max(v), len(v)) for (name, counter), v in runs.items()]


STARTUP_FIGURES = {
    "startup_cold": "start-up to first paint, empty shader cache",
    "startup_warm": "start-up to first paint, warm shader cache",
    "startup_shown_cold": "start-up to the first frame with text on screen, empty shader cache",
    "startup_shown_warm": "start-up to the first frame with text on screen, warm shader cache",
    "memory_pss": "memory at rest, PSS",
    "memory_tree_local": "memory at rest, tree-local PSS",
}


def startup_rows(text):
    """The table rows of the start-up script's "figure NAME MIN MEDIAN MAX [(goal ...)]" lines."""
    rows = []
    for line in text.splitlines():
        words = line.split(None, 5)
        if len(words) < 3 or words[0] != "figure":
            continue
        name = STARTUP_FIGURES.get(words[1], words[1])
        if words[2] == "n/a":
            rows.append(f"| {name} | n/a | n/a | n/a | |")
        else:
            goal = words[5].strip("() ") if len(words) > 5 else ""
            rows.append(f"| {name} | {words[2]} | {words[3]} | {words[4]} | {goal} |")
    return rows


def text_of(path):
    """The lines a script printed, without the headless desktop's own messages."""
    with open(path) as f:
        return "\n".join(line for line in f.read().strip().splitlines() if not line.startswith("SpiRegistry"))


def main():
    results, readme = sys.argv[1], sys.argv[2]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    lines = [
        "# Benchmark report",
        "",
        "Written by `scripts/bench.sh` (do not edit by hand); every figure is a ratio against a reference",
        "measured in the same run, as min / median / max over the repetitions. Numbers, not claims: they",
        "move with the machine's load, which is noted below.",
        "",
        f"- when: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, commit {commit}",
    ]
    lines += [f"- machine: {line}" for line in text_of(os.path.join(results, "machine.txt")).splitlines()]
    lines += ["", "## Native benchmarks", "", "| benchmark | figure | min | median | max | runs |", "|---|---|---|---|---|---|"]
    for name in sorted(f for f in os.listdir(results) if f.endswith(".json")):
        for bench, counter, low, mid, high, count in benchmark_rows(os.path.join(results, name)):
            lines.append(f"| {name[:-5]}: {bench} | {counter} | {low:.3f} | {mid:.3f} | {high:.3f} | {count} |")
    lines += ["", "`ratio` and `ratio_to_shell` are ours over the reference named in each benchmark's source;",
              "`percent_of_block` is the capture callback's time as a share of the 10 ms block it handles;",
              "`peak_ratio` is our import's rise of peak memory over the reference's, `after_over_before` our",
              "anonymous memory after the import over that before it; `load1` is the machine's 1-minute load",
              "when the benchmark ran.", "", "## References", ""]
    lines += [f"- {reference}" for reference in REFERENCES]
    lines += ["",
              "## Start-up, memory and CPU at rest against a bare web view", ""]
    startup = text_of(os.path.join(results, "startup.txt"))
    rows = startup_rows(startup)
    if rows:
        lines += ["Ratio program / bare web view of each run, min / median / max over the runs:", "",
                  "| figure | min | median | max | goal |", "|---|---|---|---|---|"] + rows + [""]
    lines += ["```", startup, text_of(os.path.join(results, "cpu_at_rest.txt")), "```", ""]
    with open(readme, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
