#!/usr/bin/env bash
# Rate-query latency while the account pages export large CSV files: quenmarkd on SQLite with two
# merchants of ROWS transactions each (1,000,000 by default), rate queries measured by wrk (p50
# and p99) idle, then while four CSV exports of a whole year run at once (two per merchant, the
# most one merchant may run). Also reports how long each export took, the rows it carried and
# the server's peak resident memory. For comparison, the latency beside four lowest-priority
# busy loops that have nothing to do with quenmarkd. Figures only: a benchmark never fails on speed.
# Installs wrk and curl with apt-get when missing. Stops everything it starts. May take some
# minutes.
# Usage: bench/run-exports.sh BUILD_DIR [ROWS] [SECONDS]
set -euo pipefail
build=${1:?usage: run-exports.sh BUILD_DIR [ROWS] [SECONDS]}
rows=${2:-1000000}
seconds=${3:-10}
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
quenmarkd=$build/server/quenmarkd
[ -x "$quenmarkd" ] || { echo "run-exports: $quenmarkd is not built" >&2; exit 1; }

source "$src/bench/lib.sh"
bench_install wrk curl python3

db=$work/q.db
quenmarkd_add_merchant "$quenmarkd" "$db" 12345 23456
# The transactions go straight into the database, spread over this year so far.
python3 - "$db" "$rows" <<'PY'
import random, sqlite3, sys, time
db, rows = sys.argv[1], int(sys.argv[2])
now = int(time.time())
start = int(time.mktime((time.gmtime(now).tm_year, 1, 1, 0, 0, 0, 0, 0, 0)))
con = sqlite3.connect(db)
random.seed(1)
for mid in (12345, 23456):
    con.executemany(
        "INSERT INTO transactions(mid, created, zip, rate, amount_cents, tax_cents, state_rate,"
        " state_tax_cents, county_rate, county_tax_cents, city_rate, city_tax_cents,"
        " special_rate, special_tax_cents, special_with_city)"
        " VALUES(?, ?, '10001', '8.875', ?, ?, '4', ?, '0', 0, '4.875', ?, '0.375', ?, 1)",
        ((mid, random.randint(start, now), a, a * 8875 // 100000, a * 4 // 100,
          a * 8875 // 100000 - a * 4 // 100, a * 375 // 100000)
         for a in (random.randint(100, 100000) for _ in range(rows))))
con.commit()
con.close()
PY
quenmarkd_start "$quenmarkd" "$work" --rates "$src/data/rates.csv" --db "$db" || exit 1
qpid=$quenmarkd_pid qport=$quenmarkd_port
pids+=("$qpid")
rate="http://127.0.0.1:$qport/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134"
curl -s "$rate" >/dev/null # the password is verified once, then remembered

# Logs in as a browser does and downloads the year as CSV; prints seconds, rows and bytes.
cat >"$work/export.py" <<'PY'
import http.cookiejar, re, sys, time, urllib.request
port, mid, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
base = f"http://127.0.0.1:{port}"
opener = urllib.request.build_opener(
    urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
form = opener.open(f"{base}/m.cgi?MID={mid}&Login").read().decode()
token = re.search(r'name="csrf" value="([0-9a-f]+)"', form).group(1)
opener.open(f"{base}/m.cgi", f"MID={mid}&Pwd={mid}&csrf={token}".encode()).read()
year = time.gmtime().tm_year
t0 = time.monotonic()
lines = size = 0
with opener.open(f"{base}/account/export.csv?from={year}-01-01&to={year}-12-31") as r:
    while piece := r.read(1 << 16):
        size += len(piece)
        lines += piece.count(b"\n")
note = "" if lines - 1 == expected else f" (INCOMPLETE: {expected} expected)"
print(f"export MID {mid}: {time.monotonic() - t0:.1f} s, {lines - 1} rows, {size / 1e6:.0f} MB{note}")
PY

latency() { # LABEL
  wrk -t1 -c4 -d"${seconds}s" --latency "$rate" >"$work/wrk.out" 2>&1
  awk -v l="$1" '/^ +50%/ {p50 = $2} /^ +99%/ {p99 = $2} /^Requests\/sec:/ {rps = $2}
    END {printf "%-36s p50 %8s   p99 %8s   %8.0f queries/s\n", l, p50, p99, rps}' "$work/wrk.out"
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $rows rows per merchant"
latency "rate queries, idle"
# The machine's own floor: as many busy loops of the lowest priority as there are downloading
# clients below, none of which touches quenmarkd. What they cost the rate queries, any work of
# that priority beside them costs too.
busy=()
for _ in 1 2 3 4; do
  nice -n 19 python3 -c 'while True: pass' &
  busy+=("$!")
done
latency "rate queries, four nice-19 loops"
kill "${busy[@]}"
wait "${busy[@]}" 2>/dev/null || true
exports=()
# The downloading clients stand for browsers on other machines: on this one they run at the
# lowest priority, so that what is measured is the server's share of the processor, not the
# clients' (four Python readers counting the lines of 80 MB each are busier than the server).
for mid in 12345 12345 23456 23456; do
  nice -n 19 python3 "$work/export.py" "$qport" "$mid" "$rows" >"$work/result.${#exports[@]}" 2>&1 &
  exports+=("$!")
done
latency "rate queries, four exports running"
wait "${exports[@]}" || true
cat "$work"/result.*
echo "quenmarkd peak resident memory: $(awk '/^VmHWM/ {print $2, $3}' "/proc/$qpid/status")"
