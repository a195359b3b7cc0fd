#!/usr/bin/env bash
# The README's test command: install what is missing, build every preset, run every test.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

bash scripts/deps.sh

source scripts/lib/build.sh
check_format

run_preset release
run_preset debug
run_preset fuzz
bash scripts/test-windows.sh
# The Debian packages and the Windows installer, from the release and MinGW builds above.
bash scripts/test-package.sh

echo "== all tests passed in $(( $(date +%s) - start )) s"
