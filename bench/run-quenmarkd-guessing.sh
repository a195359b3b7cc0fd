#!/usr/bin/env bash
# Rate lookups of a merchant whose password quenmarkd remembers, measured by wrk (requests per
# second and p99 latency, one connection per request as the calculator makes them), in the same
# run: without other traffic, while one address sends a stream of wrong passwords for known IDs,
# and while the same stream comes from 200 addresses (so that the per-address throttle does not
# stop it and every guess costs a full password check). The goal: a stream costs less than 10 %
# of the requests per second. Installs wrk with apt-get when it is missing. Stops everything it
# starts.
# Usage: bench/run-quenmarkd-guessing.sh BUILD_DIR [SECONDS] [ROUNDS] [GUESSES_PER_SECOND]
set -euo pipefail
build=${1:?usage: run-quenmarkd-guessing.sh BUILD_DIR [SECONDS] [ROUNDS] [GUESSES_PER_SECOND]}
seconds=${2:-10}
rounds=${3:-2}
guess_rate=${4:-12}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
quenmarkd=$build/server/quenmarkd
[ -x "$quenmarkd" ] || { echo "run-quenmarkd-guessing: $quenmarkd is not built" >&2; exit 1; }

source "$src/bench/lib.sh"
bench_install wrk curl

ids=(12345 1001 1002 1003)
start_quenmarkd "$quenmarkd" "$src/data/rates.csv" "${ids[@]}"
port=$qport
path='/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134'
# The merchant's password is checked once here; the lookups measured use the remembered digest.
body=$(curl -s "http://127.0.0.1:$port$path")
[ "$body" = $'6.25,Sales,MA,6.25,Suffolk,0,Allston,0,02134\r' ] ||
  { echo "run-quenmarkd-guessing: unexpected answer '$body'" >&2; exit 1; }

run_wrk() { # NAME: prints "rps p99_ms" and keeps the line for the summary
  local out rps p99
  out=$(wrk -t2 -c50 -d"${seconds}s" --latency -H 'Connection: close' "http://127.0.0.1:$port$path")
  if echo "$out" | grep -qE 'Non-2xx|Socket errors'; then
    echo "$out" | grep -E 'Non-2xx|Socket errors' | sed "s/^/  $1: /" >&2
  fi
  rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {v = $2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000} print v}')
  echo "$rps $p99"
}

with_guesser() { # ADDRESSES NAME
  python3 "$src/bench/quenmarkd_guesser.py" "$port" "$guess_rate" "$1" "${ids[@]}" >"$work/guesser.out" &
  local gpid=$!
  sleep 1
  local result
  result=$(run_wrk "$2")
  kill -TERM "$gpid"
  wait "$gpid" || true
  echo "$result"
  sed "s/^/  $2 guesser: /" "$work/guesser.out" >&2
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrong passwords: $guess_rate a second for IDs ${ids[*]}"
declare -A sum_rps sum_p99
kinds=(none one-address 200-addresses)
for kind in "${kinds[@]}"; do sum_rps[$kind]=0; sum_p99[$kind]=0; done
for round in $(seq "$rounds"); do
  for kind in "${kinds[@]}"; do
    case $kind in
      none) r=$(run_wrk "$kind") ;;
      one-address) r=$(with_guesser 1 "$kind") ;;
      200-addresses) r=$(with_guesser 200 "$kind") ;;
    esac
    read -r rps p99 <<<"$r"
    echo "round $round, guessing $kind: $rps req/s, p99 $p99 ms"
    sum_rps[$kind]=$(awk -v a="${sum_rps[$kind]}" -v b="$rps" 'BEGIN {print a + b}')
    sum_p99[$kind]=$(awk -v a="${sum_p99[$kind]}" -v b="$p99" 'BEGIN {print a + b}')
  done
done
base=${sum_rps[none]}
for kind in "${kinds[@]}"; do
  awk -v s="${sum_rps[$kind]}" -v p="${sum_p99[$kind]}" -v n="$rounds" -v b="$base" -v k="$kind" \
    'BEGIN {printf "guessing %-13s %9.0f req/s (%+.1f %% against none), p99 %.2f ms\n", k ":", s / n, (s - b) * 100 / b, p / n}'
done
echo "goal: a stream of wrong passwords costs less than 10 % of the requests per second"
