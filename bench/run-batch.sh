#!/usr/bin/env bash
# Rating at volume, all on 127.0.0.1 against quenmarkd, in one run:
#   1. one HttpFetch against the minimal socket loop (http_fetch_bench --port, same quenmarkd; the
#      median of 9 interleaved repetitions of each);
#   2. one `zentabctl rate` process against one curl process (bench/run-zentabctl.sh);
#   3. `zentabctl rate --batch` over 10,000 ZIP codes of the sample table, with --parallel 1 and
#      --parallel 8, in lookups per second, against a shell loop of curl and GNU parallel running
#      curl over the first LOOP_LINES of the same codes (they are slow; their rate is what counts).
# Usage: bench/run-batch.sh BUILD_DIR [LOOP_LINES]
set -euo pipefail
build=${1:?usage: run-batch.sh BUILD_DIR [LOOP_LINES]}
loop_lines=${2:-1000}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
zentabctl=$build/app/cli/zentabctl
quenmarkd=$build/server/quenmarkd
fetch_bench=$build/bench/http_fetch_bench
for f in "$zentabctl" "$quenmarkd" "$fetch_bench"; do
  [ -x "$f" ] || { echo "run-batch: $f is not built" >&2; exit 1; }
done

source "$src/bench/lib.sh"
bench_install curl parallel
start_quenmarkd "$quenmarkd" "$src/data/rates.csv" 12345
port=$qport
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

echo "== HttpFetch against the minimal socket loop (quenmarkd on port $port)"
(cd "$work" && "$fetch_bench" --benchmark_min_time=0.3 --benchmark_repetitions=9 \
  --benchmark_enable_random_interleaving=true --port="$port" 2>&1 | grep "minimal loop")

echo "== one zentabctl rate process against one curl process"
bash "$src/bench/run-zentabctl.sh" "$build" 100 | tail -1

# The batch: ZIP codes of the sample table, in table order, repeated up to 10,000 lines.
grep -v '^#' "$src/data/rates.csv" | tail -n +2 | cut -d, -f1 | grep -E '^[0-9]{5}$' >"$work/zips"
awk -v n=10000 '{ z[NR] = $1 } END { for (i = 0; i < n; i++) print z[i % NR + 1] ",100" }' \
  "$work/zips" >"$work/orders.csv"
lines=$(wc -l <"$work/orders.csv")

export XDG_CONFIG_HOME=$work/config
mkdir -p "$work/cwd"
cd "$work/cwd"
"$zentabctl" config set MID 12345
# Two names for the one server: --parallel may keep four queries per host on the wire.
"$zentabctl" config set RateHost "127.0.0.1:$port,localhost:$port"

rate() { awk -v n="$1" -v us="$2" 'BEGIN { printf "%.0f", n / (us / 1e6) }'; }

for p in 1 8; do
  now_us t0
  "$zentabctl" rate --batch "$work/orders.csv" --parallel "$p" >"$work/out$p.csv" ||
    { echo "run-batch: a line of the batch failed (--parallel $p)" >&2; grep -v ',0,,service,$' "$work/out$p.csv" | head -3 >&2; exit 1; }
  now_us t1
  ok=$(grep -c ',0,,service,$' "$work/out$p.csv")
  echo "zentabctl rate --batch --parallel $p: $lines lines ($ok answered) in $(( (t1 - t0) / 1000 )) ms: $(rate "$lines" $((t1 - t0))) lookups/s"
done
cmp -s "$work/out1.csv" "$work/out8.csv" || { echo "run-batch: --parallel 8 answered differently" >&2; exit 1; }

head -n "$loop_lines" "$work/orders.csv" | cut -d, -f1 |
  sed "s|^|http://127.0.0.1:$port/tc/rates.cgi?V1\&MID=12345\&Pwd=12345\&ZIP=|" >"$work/urls"
now_us t0
while read -r url; do curl -sf "$url" >/dev/null; done <"$work/urls"
now_us t1
echo "shell loop of curl: $loop_lines lookups in $(( (t1 - t0) / 1000 )) ms: $(rate "$loop_lines" $((t1 - t0))) lookups/s"
now_us t0
parallel -j8 --will-cite curl -sf {} >/dev/null <"$work/urls"
now_us t1
echo "GNU parallel -j8 running curl: $loop_lines lookups in $(( (t1 - t0) / 1000 )) ms: $(rate "$loop_lines" $((t1 - t0))) lookups/s"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
