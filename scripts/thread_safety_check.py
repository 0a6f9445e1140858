#!/usr/bin/env python3
"""clang's thread-safety analysis over the sources that see the lock annotations.

    thread_safety_check.py BUILD_DIR/compile_commands.json SRC_DIR

The program is built with gcc, which ignores the annotations of src/common/thread_annotations.h.
This runs `clang++ -fsyntax-only -Wthread-safety -Werror=thread-safety` over every program source
(tests left out) that includes that header directly or through other headers of src/, with the
include paths and definitions of its own build command. First it checks that the analysis is
live: a file that reads a guarded value without its lock must fail.

Exit status: 0 clean, 1 a finding (or a source clang cannot parse), 77 clang++ is not installed
(the test counts as skipped).
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ANNOTATIONS = "common/thread_annotations.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ANALYSIS_FLAGS = ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]
# Flags of the build command that mean nothing to a syntax-only run, and those followed by a value.
DROPPED = {"-c", "-MD", "-MMD"}
DROPPED_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}

# Must be refused: the analysis is off when this passes.
PROBE = """#include "common/thread_annotations.h"
struct Probe {
    quill::Mutex mutex;
    int value QUILL_GUARDED_BY(mutex) { 0 };
    int read_without_lock() { return value; }
};
"""


def includes_of(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return INCLUDE.findall(f.read())
    except OSError:
        return []


def annotated_headers(src):
    """The headers of src/ (as included, e.g. "dictation/recording_state.h") that bring in the annotations."""
    includes = {}
    for folder, _, files in os.walk(src):
        for name in files:
            if name.endswith(".h"):
                path = os.path.join(folder, name)
                includes[os.path.relpath(path, src)] = includes_of(path)
    marked = {ANNOTATIONS}
    grew = True
    while grew:
        grew = False
        for header, included in includes.items():
            if header not in marked and marked.intersection(included):
                marked.add(header)
                grew = True
    return marked


def analysis_command(clang, entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    out = [clang]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in DROPPED_WITH_VALUE:
            skip = True
        elif arg in DROPPED or arg.startswith("-W") or os.path.normpath(os.path.join(entry["directory"], arg)) == source:
            continue
        else:
            out.append(arg)
    return out + ANALYSIS_FLAGS + [source]


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def main():
    if len(sys.argv) != 3:
        print("usage: thread_safety_check.py BUILD_DIR/compile_commands.json SRC_DIR", file=sys.stderr)
        return 2
    commands_path, src = sys.argv[1], os.path.realpath(sys.argv[2])
    clang = shutil.which("clang++")
    if not clang:
        print("thread-safety analysis skipped: clang++ is not installed")
        return 77
    with open(commands_path, encoding="utf-8") as f:
        entries = json.load(f)

    marked = annotated_headers(src)
    chosen = []
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not source.startswith(src + os.sep) or source.endswith("_test.cpp"):
            continue
        if os.path.relpath(source, src) in marked or marked.intersection(includes_of(source)):
            chosen.append(entry)
    if not chosen:
        print(f"no source under {src} includes {ANNOTATIONS}")
        return 1

    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe.cpp")
        with open(probe, "w", encoding="utf-8") as f:
            f.write(PROBE)
        status, output = run([clang, "-std=gnu++20", "-I", src] + ANALYSIS_FLAGS + [probe], scratch)
        if status == 0 or "-Wthread-safety" not in output:
            print("the analysis did not refuse an unguarded read; is it on?\n" + output)
            return 1

    def name(entry):
        return os.path.relpath(os.path.realpath(os.path.join(entry["directory"], entry["file"])), src)

    failures = 0
    jobs = min(3, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = pool.map(lambda e: (e, *run(analysis_command(clang, e), e["directory"])), chosen)
        for entry, status, output in results:
            if status != 0:
                failures += 1
                print(f"FAILED {name(entry)}\n{output}")
    names = " ".join(sorted(name(entry) for entry in chosen))
    print(f"thread-safety analysis: {len(chosen) - failures} of {len(chosen)} sources clean: {names}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
