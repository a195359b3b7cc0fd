#!/usr/bin/env bash
# The everyday loop: the format check, the release build and its tests (the unit and end-to-end
# tests, the Qt window headless, PostgreSQL and the browser test). `make test` is the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/deps.sh
source scripts/lib/build.sh
check_format
run_preset release
echo "== release checks passed in $(( $(date +%s) - start )) s"
