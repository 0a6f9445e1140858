#!/usr/bin/env bash
# Builds Quillotrane and runs every test suite (unit, integration, front end, end-to-end) under CTest,
# on the release build, then on the AddressSanitizer/UndefinedBehaviorSanitizer build. A third pass,
# "tsan", builds only the tests labelled "tsan" (the target quill_tsan_tests) and runs just those
# under ThreadSanitizer (suppressions for uninstrumented libraries in scripts/tsan.supp).
# GUI and audio tests run inside a private headless desktop (Xvfb, session bus, PulseAudio, dunst)
# that scripts/headless-desktop.sh starts and stops by PID. Extra arguments go to ctest. Then the
# libFuzzer targets run for a bounded time each (scripts/fuzz.sh), counted one test each.
# Run it after scripts/setup.sh: it first installs the Debian packages only the tests need
# (scripts/setup.sh --test-packages), and its builds include the tests and the benchmarks, which
# the set-up's program-only build leaves out.
#   QUILL_TEST_PRESETS="release"   runs one pass only (default "release asan tsan").
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

presets=${QUILL_TEST_PRESETS:-release asan tsan}
scripts/setup.sh --test-packages || exit 1
passed=0
failed=0
status=0
for preset in $presets; do
  echo "== tests: $preset build"
  # The tests on in every build, the benchmarks where the preset has them (the set-up's release
  # build is configured without either).
  with=(-DQUILL_BUILD_TESTS=ON)
  [ "$preset" != tsan ] && with+=(-DQUILL_BUILD_BENCH=ON)
  cmake --preset "$preset" "${with[@]}" >/dev/null || exit 1
  cmake --build --preset "$preset" || exit 1
  log="build/$preset/ctest-summary.log"
  selection=()
  [ "$preset" = tsan ] && selection=(-L tsan)
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
    scripts/headless-desktop.sh ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)" --timeout 600 \
      "${selection[@]}" "$@" | tee "$log"
  rc=${PIPESTATUS[0]}
  [ "$rc" -ne 0 ] && status=$rc
  # "100% tests passed, 0 tests failed out of 185"
  if summary=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1); then
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
    passed=$((passed + t - f))
    failed=$((failed + f))
  elif [ "$rc" -ne 0 ]; then
    failed=$((failed + 1))
  fi
done
# The fuzz targets, each run for a bounded time (QUILL_FUZZ_SECONDS, default 60); one count each.
echo "== tests: fuzz targets"
fuzz_log=build/fuzz-summary.log
mkdir -p build
scripts/fuzz.sh | tee "$fuzz_log"
[ "${PIPESTATUS[0]}" -ne 0 ] && status=1
passed=$((passed + $(grep -c '^fuzz: .* passed' "$fuzz_log")))
failed=$((failed + $(grep -c '^fuzz: .* failed' "$fuzz_log")))
echo "tests: $passed passed, $failed failed"
exit "$status"
