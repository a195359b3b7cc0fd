#!/usr/bin/env bash
# Transactions recorded per second (rate queries with Amt, MID and password, one connection per
# request as the calculator sends them) through one quenmarkd on SQLite, one on PostgreSQL and two
# on the same PostgreSQL database, counted in the database itself; then the rate-lookup ratio
# against nginx (bench/run-quenmarkd.sh) for an instance on SQLite and one on PostgreSQL, which
# should be alike: lookups never ask the database once the password is verified.
# Starts a PostgreSQL server of its own in the work folder (as the user nobody when run as root),
# on a Unix socket there and a port the system picks on 127.0.0.1. Installs wrk with apt-get when
# it is missing. Stops everything it starts.
# Usage: bench/run-transactions.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: run-transactions.sh BUILD_DIR [SECONDS]}
seconds=${2:-5}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
quenmarkd=$build/server/quenmarkd
[ -x "$quenmarkd" ] || { echo "run-transactions: $quenmarkd is not built" >&2; exit 1; }

source "$src/bench/lib.sh"
bench_install wrk curl
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$pg_bin/postgres" ] || { echo "run-transactions: no PostgreSQL server (Debian's postgresql)" >&2; exit 1; }

# PostgreSQL refuses to run as root: the cluster belongs to nobody then.
chmod 755 "$work"
mkdir -p "$work/pg/sock"
as_pg=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$work/pg"
  as_pg=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
"${as_pg[@]}" "$pg_bin/initdb" -D "$work/pg/data" -U postgres -A trust -E UTF8 --no-locale \
  --no-sync >"$work/pg/initdb.log" 2>&1 || { cat "$work/pg/initdb.log" >&2; exit 1; }
pg_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as_pg[@]}" "$pg_bin/postgres" -D "$work/pg/data" -k "$work/pg/sock" -p "$pg_port" \
  -c listen_addresses=127.0.0.1 >"$work/pg/server.log" 2>&1 &
pids=("$!" "${pids[@]}")
for _ in $(seq 100); do
  "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" && break
  sleep 0.1
done
"$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" || { cat "$work/pg/server.log" >&2; exit 1; }
make_db() { # NAME -> URI
  "${as_pg[@]}" "$pg_bin/createdb" -h "$work/pg/sock" -p "$pg_port" -U postgres "$1"
  echo "postgresql://postgres@127.0.0.1:$pg_port/$1"
}

amt_path="/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134&Amt=19.99"
recorded() { # DB -> transactions of merchant 12345
  "$quenmarkd" merchant list --db "$1" | awk -F= '/^12345 / {print $2}'
}
# Starts an instance on DB in its own folder; appends its port to $ports.
serve() { # NAME DB
  mkdir -p "$work/$1"
  quenmarkd_start "$quenmarkd" "$work/$1" --rates "$src/data/rates.csv" --db "$2" || exit 1
  pids+=("$quenmarkd_pid")
  ports+=("$quenmarkd_port")
  # The first query verifies the password; the others use the remembered one.
  curl -s "http://127.0.0.1:$quenmarkd_port/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134" >/dev/null
}
# wrk on every port of $ports at once (50 connections in all); prints the answers per second
# and the transactions recorded per second, as the database counts them.
measure() { # LABEL DB
  local n=${#ports[@]} before after answers=0 i wrks=()
  before=$(recorded "$2")
  for i in "${!ports[@]}"; do
    wrk -t1 -c$((50 / n)) -d"${seconds}s" -H 'Connection: close' \
      "http://127.0.0.1:${ports[$i]}$amt_path" >"$work/wrk.$i" 2>&1 &
    wrks+=("$!")
  done
  wait "${wrks[@]}"
  after=$(recorded "$2")
  for i in "${!ports[@]}"; do
    answers=$(awk -v a="$answers" '/^Requests\/sec:/ {print a + $2}' "$work/wrk.$i")
  done
  awk -v l="$1" -v a="$answers" -v r=$((after - before)) -v s="$seconds" \
    'BEGIN {printf "%-32s %6.0f transactions/s recorded (%.0f answers/s)\n", l, r / s, a}'
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

sqlite_db=$work/q.db
quenmarkd_add_merchant "$quenmarkd" "$sqlite_db" 12345
ports=()
serve sqlite "$sqlite_db"
measure "one instance, SQLite" "$sqlite_db"
kill -TERM "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'

pg_db=$(make_db transactions)
"$quenmarkd" merchant add --db "$pg_db" 12345 --password-is-id >/dev/null
ports=()
serve pg1 "$pg_db"
measure "one instance, PostgreSQL" "$pg_db"
serve pg2 "$pg_db"
measure "two instances, one PostgreSQL" "$pg_db"

# Lookups without Amt against nginx, on SQLite and on PostgreSQL.
echo "rate lookups, SQLite:"
"$src/bench/run-quenmarkd.sh" "$build" "$seconds" 1 | sed -n 's/^/  /; /round\|nginx requests/p'
echo "rate lookups, PostgreSQL:"
QUENMARKD_DB=$(make_db lookups) "$src/bench/run-quenmarkd.sh" "$build" "$seconds" 1 |
  sed -n 's/^/  /; /round\|nginx requests/p'
