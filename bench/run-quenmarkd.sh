#!/usr/bin/env bash
# quenmarkd against nginx on 127.0.0.1, in the same run: both serve the same rate line, one
# connection per request ("Connection: close", as the calculator's requests end), and wrk
# (2 threads, 50 connections) measures requests per second. Prints quenmarkd's rate as a ratio
# of nginx's (the goal is above 1.0) and quenmarkd's resident memory with the sample table.
# Installs nginx and wrk with apt-get when they are missing. Stops everything it starts.
# Usage: bench/run-quenmarkd.sh BUILD_DIR [SECONDS] [ROUNDS]
# QUENMARKD_RATES=TABLE and QUENMARKD_ZIP=ZIP serve another table and ask for another ZIP code
# (bench/run-import.sh does so); nginx then serves the line that quenmarkd answers.
# QUENMARKD_DB=URI keeps the merchant in that database instead (bench/run-transactions.sh).
set -euo pipefail
build=${1:?usage: run-quenmarkd.sh BUILD_DIR [SECONDS] [ROUNDS]}
seconds=${2:-10}
rounds=${3:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
quenmarkd=$build/server/quenmarkd
[ -x "$quenmarkd" ] || { echo "run-quenmarkd: $quenmarkd is not built" >&2; exit 1; }

source "$src/bench/lib.sh"
bench_install wrk nginx curl
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# nginx workers run as another user and read the body file from here.
chmod 755 "$work"

rates=${QUENMARKD_RATES:-$src/data/rates.csv}
zip=${QUENMARKD_ZIP:-02134}
path="/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=$zip"

# quenmarkd: one thread per core, the table, no access log (nginx logs nothing either).
start_quenmarkd "$quenmarkd" "$rates" 12345
rss_loaded=$(awk '/^VmRSS/ {print $2}' "/proc/$qpid/status")
# The line nginx serves is quenmarkd's own answer, which must be a rate line, not an error.
line=$(curl -s "http://127.0.0.1:$qport$path" | tr -d '\r')
case "$line" in
  ERR*|"") echo "run-quenmarkd: quenmarkd answers '$line' for ZIP $zip" >&2; exit 1 ;;
esac

# nginx: a port the system picks (bound and released just before), one worker per core.
nport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    location / {
      default_type text/plain;
      return 200 "$line\r\n";
    }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/logs/stderr" &
pids+=("$!")
for _ in $(seq 100); do
  curl -s "http://127.0.0.1:$nport/" >/dev/null 2>&1 && break
  sleep 0.05
done

# Both must answer the same body; this also lets quenmarkd verify the password once.
qbody=$(curl -s "http://127.0.0.1:$qport$path")
nbody=$(curl -s "http://127.0.0.1:$nport$path")
if [ "$qbody" != "$nbody" ] || [ "$qbody" != "$line"$'\r' ]; then
  echo "run-quenmarkd: answers differ: quenmarkd '$qbody' nginx '$nbody'" >&2
  exit 1
fi

run_wrk() { # PORT -> requests per second
  local out
  out=$(wrk -t2 -c50 -d"${seconds}s" -H 'Connection: close' "http://127.0.0.1:$1$path")
  if echo "$out" | grep -qE 'Non-2xx|Socket errors'; then
    echo "$out" | grep -E 'Non-2xx|Socket errors' | sed "s/^/  port $1: /" >&2
  fi
  echo "$out" | awk '/^Requests\/sec:/ {print $2}'
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
nsum=0
qsum=0
for round in $(seq "$rounds"); do
  n=$(run_wrk "$nport")
  q=$(run_wrk "$qport")
  echo "round $round: nginx $n req/s, quenmarkd $q req/s"
  nsum=$(awk -v a="$nsum" -v b="$n" 'BEGIN {print a + b}')
  qsum=$(awk -v a="$qsum" -v b="$q" 'BEGIN {print a + b}')
done
rss_after=$(awk '/^VmRSS/ {print $2}' "/proc/$qpid/status")
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$qpid/status")
awk -v q="$qsum" -v n="$nsum" 'BEGIN {printf "quenmarkd / nginx requests per second: %.2f (goal: above 1.0)\n", q / n}'
echo "quenmarkd resident memory: ${rss_loaded} KiB with $(basename "$rates") loaded, ${rss_after} KiB after the runs (peak ${hwm} KiB)"
