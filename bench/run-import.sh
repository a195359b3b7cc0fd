#!/usr/bin/env bash
# quenmarkd import and load of a nationwide table: bench/gen-import-input.py writes a
# Streamlined Sales Tax rate and boundary file for about 42,000 ZIP codes (every ZIP code of
# data/zip-directory.csv and made-up ones), each with three periods; this script times
# `quenmarkd import sst` and `quenmarkd check-rates` on it, then runs bench/run-quenmarkd.sh with
# the imported table: quenmarkd's resident memory with it (goal: at most 30 MB) and its
# rate-lookup rate against nginx. Reports only; never fails on speed.
# Usage: bench/run-import.sh BUILD_DIR [SECONDS] [ROUNDS] [ZIP_COUNT]
set -euo pipefail
build=${1:?usage: run-import.sh BUILD_DIR [SECONDS] [ROUNDS] [ZIP_COUNT]}
seconds=${2:-10}
rounds=${3:-2}
count=${4:-42000}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
quenmarkd=$build/server/quenmarkd
[ -x "$quenmarkd" ] || { echo "run-import: $quenmarkd is not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds_of() { # COMMAND... -> runs it (output in $work/last.out); prints its wall and CPU time
  local TIMEFORMAT='%R %U %S'
  { time "$@" >"$work/last.out" 2>&1; } 2>"$work/last.time" || { cat "$work/last.out" >&2; return 1; }
  awk '{printf "%.2f s wall, %.2f s CPU", $1, $2 + $3}' "$work/last.time"
}

python3 "$src/bench/gen-import-input.py" "$src/data/zip-directory.csv" "$work/in" "$count"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
t=$(seconds_of "$quenmarkd" import sst "$work/in/rates.csv" "$work/in/boundary.csv" \
  -o "$work/table.csv" --zip-directory "$work/in/zip-directory.csv")
echo "import: $t ($(grep '^wrote' "$work/last.out"); input $(du -k "$work/in/boundary.csv" | cut -f1) KiB boundary, $(du -k "$work/in/rates.csv" | cut -f1) KiB rates)"
t=$(seconds_of "$quenmarkd" check-rates "$work/table.csv")
echo "check-rates: $t ($(cat "$work/last.out"))"
# A ZIP code of the table whose rows are in force today (the middle period).
zip=$(awk -F, 'NR > 2 {print $1; exit}' "$work/table.csv")
QUENMARKD_RATES="$work/table.csv" QUENMARKD_ZIP="$zip" \
  "$src/bench/run-quenmarkd.sh" "$build" "$seconds" "$rounds"
echo "(goal: at most 30720 KiB resident with the nationwide table)"
