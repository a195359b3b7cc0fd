#!/usr/bin/env bash
# Times one whole `zentabctl rate 02134` process against one `curl` process fetching the same rate
# URL from the same quenmarkd on 127.0.0.1, in the same run, interleaved so that both see the same
# machine load, and prints the ratio of their mean times (zentabctl / curl).
# Usage: bench/run-zentabctl.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run-zentabctl.sh BUILD_DIR [RUNS]}
runs=${2:-200}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
zentabctl=$build/app/cli/zentabctl
quenmarkd=$build/server/quenmarkd
for f in "$zentabctl" "$quenmarkd"; do
  [ -x "$f" ] || { echo "run-zentabctl: $f is not built" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "run-zentabctl: curl is missing" >&2; exit 1; }

source "$src/bench/lib.sh"
start_quenmarkd "$quenmarkd" "$src/data/rates.csv" 12345
port=$qport

# A settings folder and a current folder (with log/, as the calculator keeps it) of the run's own.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$work/cwd/log"
cd "$work/cwd"
"$zentabctl" config set MID 12345
"$zentabctl" config set RateHost 127.0.0.1
"$zentabctl" config set RatePort "$port"
url="http://127.0.0.1:$port/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134"

# Both must really answer before they are timed.
"$zentabctl" rate 02134 | grep -q "Computed Sales Tax: 6.25%" ||
  { echo "run-zentabctl: zentabctl gave no rate" >&2; exit 1; }
curl -sf "$url" | grep -q "^6.25,Sales,MA," ||
  { echo "run-zentabctl: curl gave no rate" >&2; exit 1; }

: >"$work/times"
for ((i = 0; i < 10; i++)); do
  "$zentabctl" rate 02134 >/dev/null
  curl -sf "$url" >/dev/null
done
for ((i = 0; i < runs; i++)); do
  now_us t0; "$zentabctl" rate 02134 >/dev/null; now_us t1
  curl -sf "$url" >/dev/null; now_us t2
  echo "$((t1 - t0)) $((t2 - t1))" >>"$work/times"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
zmed=$(cut -d' ' -f1 "$work/times" | median)
cmed=$(cut -d' ' -f2 "$work/times" | median)
awk -v runs="$runs" -v zmed="$zmed" -v cmed="$cmed" '
  { zs += $1; cs += $2 }
  END {
    zm = zs / NR; cm = cs / NR
    printf "zentabctl rate 02134: mean %.2f ms, median %.2f ms (%d runs)\n", zm / 1000, zmed / 1000, runs
    printf "curl, same URL:       mean %.2f ms, median %.2f ms (%d runs)\n", cm / 1000, cmed / 1000, runs
    printf "ratio zentabctl/curl: %.2f (means), %.2f (medians)\n", zm / cm, zmed / cmed
  }' "$work/times"
