#!/usr/bin/env bash
# The README's test command: install what is missing, build every preset, run every test.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

bash scripts/deps.sh

echo "== format check"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror

run_preset() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs" --no-tests=error
}

run_preset release
run_preset debug
run_preset fuzz
bash scripts/test-windows.sh
# The Debian packages and the Windows installer, from the release and MinGW builds above.
bash scripts/test-package.sh

echo "== all tests passed in $(( $(date +%s) - start )) s"
