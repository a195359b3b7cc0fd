#!/usr/bin/env bash
# Times one debug-log line and one settings read and write. $1: the (release) build folder.
# The benchmark makes its own temporary folder for the settings and the log and removes it.
set -euo pipefail
build=${1:?usage: run-support.sh BUILD_DIR}
exe="$build/bench/support_bench"
if [ ! -x "$exe" ]; then
  echo "run-support: $exe not built" >&2
  exit 1
fi
exec "$exe" --benchmark_min_time=1
