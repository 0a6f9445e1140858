#!/usr/bin/env bash
# Builds Quillotrane and runs every test suite (unit, integration, front end, end-to-end) under CTest.
# GUI and audio tests run inside a private headless desktop (Xvfb, session bus, PulseAudio, dunst)
# that scripts/headless-desktop.sh starts and stops by PID. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

preset=${QUILL_TEST_PRESET:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

run_ctest=(ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)" --timeout 600 "$@")
if [ -x scripts/headless-desktop.sh ]; then
  exec scripts/headless-desktop.sh "${run_ctest[@]}"
else
  exec "${run_ctest[@]}"
fi
