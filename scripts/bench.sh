#!/usr/bin/env bash
# Runs every benchmark in one go on the release build and writes bench/README.md: each figure as a
# ratio against its reference measured in the same run (min, median and max over the repetitions),
# start-up to the first painted page, memory and CPU at rest against a bare web view, and the
# machine's load before and after. Not part of the test command.
#   scripts/bench.sh [REPETITIONS]      (default 3; after scripts/setup.sh, whose program-only build
#                                        it configures again with the benchmarks and their fixtures)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
reps=${1:-3}
out="$build/bench-results"
rm -rf "$out" && mkdir -p "$out"
"$root/scripts/setup.sh" --test-packages
(cd "$root" && cmake --preset release -DQUILL_BUILD_TESTS=ON -DQUILL_BUILD_BENCH=ON >/dev/null)
cmake --build "$build" --target speech_bench history_bench download_bench dictation_bench audio_decode_bench \
  live_worker_bench import_memory_bench bare_webview bare_recognizer quillotrane quill_test_model >/dev/null

{ echo "cores $(nproc)"; echo "load before $(cut -d' ' -f1-3 /proc/loadavg)"; } > "$out/machine.txt"
"$root/scripts/headless-desktop.sh" bash -c '
  set -euo pipefail
  build=$1 out=$2 reps=$3 root=$4
  for bench in speech_bench history_bench download_bench dictation_bench audio_decode_bench live_worker_bench import_memory_bench; do
    echo "bench: $bench" >&2
    "$build/bench/$bench" --benchmark_repetitions="$reps" --benchmark_format=json \
      --benchmark_out="$out/$bench.json" --benchmark_out_format=json >/dev/null
  done
  echo "bench: start-up and memory at rest" >&2
  /usr/bin/python3 "$root/bench/startup/startup_bench.py" --runs "$reps" > "$out/startup.txt"
  echo "bench: cpu at rest" >&2
  /usr/bin/python3 "$root/bench/startup/cpu_at_rest.py" --runs "$reps" > "$out/cpu_at_rest.txt"
' bash "$build" "$out" "$reps" "$root"
echo "load after $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/machine.txt"
/usr/bin/python3 "$root/bench/write_report.py" "$out" "$root/bench/README.md"
echo "bench: wrote bench/README.md"
