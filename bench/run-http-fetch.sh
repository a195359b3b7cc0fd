#!/usr/bin/env bash
# Times one HttpFetch of a rate line from a server on 127.0.0.1 against a minimal socket loop and
# prints the ratio of their medians over 9 interleaved repetitions. $1: the (release) build folder. The benchmark makes its own temporary folder
# for the settings and the log, and stops its server before it exits.
set -euo pipefail
build=${1:?usage: run-http-fetch.sh BUILD_DIR}
exe="$build/bench/http_fetch_bench"
if [ ! -x "$exe" ]; then
  echo "run-http-fetch: $exe not built" >&2
  exit 1
fi
exec "$exe" --benchmark_min_time=0.3 --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
