#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: Debian's clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on its seeds, all at once.
# Prints one line per target, "fuzz: NAME passed" or "fuzz: NAME failed (...)", and exits 1 when
# any failed. A crash, leak or time-out leaves its input in build/fuzz/artifacts/.
#   QUILL_FUZZ_SECONDS=60   how long each target runs
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${QUILL_FUZZ_SECONDS:-60}

cmake --preset fuzz >/dev/null || { echo "fuzz: build failed"; exit 1; }
cmake --build --preset fuzz || { echo "fuzz: build failed"; exit 1; }

build=build/fuzz
mkdir -p "$build/artifacts" "$build/corpus"
pids=()
names=()
while read -r name exe seeds; do
  [ -n "$name" ] || continue
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # The corpus grows run after run; the seeds are read on every run as well.
  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$exe" "$corpus" ${seeds:+"$seeds"} -max_total_time="$seconds" -max_len=131072 -timeout=10 -rss_limit_mb=3072 \
      -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 >"$build/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done <"$build/fuzz-targets.txt"

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]} passed ($(grep -m1 -oE 'stat::number_of_executed_units: *[0-9]+' "$build/${names[$i]}.log" | grep -oE '[0-9]+$') runs)"
  else
    status=1
    echo "fuzz: ${names[$i]} failed (see $build/${names[$i]}.log)"
    grep -E '^==[0-9]+==ERROR|SUMMARY|runtime error' "$build/${names[$i]}.log" | head -5
  fi
done
exit "$status"
