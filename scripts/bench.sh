#!/usr/bin/env bash
# Builds the release preset and runs every benchmark script bench/run-*.sh in turn.
# Benchmarks talk to 127.0.0.1 only and stop every process they start.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
status=0
for script in bench/run-*.sh; do
  [ -e "$script" ] || continue
  echo "== $script"
  bash "$script" build/release || status=1
done
exit $status
