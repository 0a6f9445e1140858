#!/usr/bin/env bash
# Starts the built program (scripts/setup.sh builds it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/build/release/src/main/quillotrane" "$@"
