#!/usr/bin/env bash
# The README's run command (`make run`): installs what is missing, builds the release preset,
# starts quenmarkd on 127.0.0.1 with the sample rate table and a demo merchant, points a private
# settings folder at it and opens the calculator. Without a display it runs the same query through
# zentabctl instead. Closing the calculator (or Ctrl+C) stops the server.
#
# Everything this run keeps lives in build/run/: the settings (XDG_CONFIG_HOME=build/run/config),
# the merchant database, the server's logs, and the calculator's own log (build/run/log/). The
# user's own settings are never read or written.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

demo_mid=12345
zip=02134
amount=100

bash scripts/deps.sh
echo "== building (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quenmarkd zentabctl zentab

bin=$root/build/release
quenmarkd=$bin/server/quenmarkd
zentabctl=$bin/app/cli/zentabctl
zentab=$bin/app/qt/zentab
run_dir=$root/build/run
db=$run_dir/quenmarkd.db
port_file=$run_dir/quenmarkd.port
mkdir -p "$run_dir/config" "$run_dir/log"

# The demo merchant; its password is given as its ID's decimal text, which is what the calculator
# sends while its Pwd setting is unset (without --password, merchant add makes a random one).
if ! "$quenmarkd" merchant list --db "$db" | grep -q "^${demo_mid} "; then
  "$quenmarkd" merchant add --db "$db" "$demo_mid" --password "$demo_mid"
fi

server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    echo "== quenmarkd stopped"
  fi
  server_pid=""
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

rm -f "$port_file"
"$quenmarkd" serve --rates "$root/data/rates.csv" --db "$db" --listen 127.0.0.1 --port 0 \
  --port-file "$port_file" --access-log "$run_dir/access.log" \
  >"$run_dir/quenmarkd.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$port_file" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "quenmarkd did not start:" >&2
    cat "$run_dir/quenmarkd.out" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$port_file" ]; then
  echo "quenmarkd did not start listening within 10 s" >&2
  exit 1
fi
port=$(cat "$port_file")
echo "== quenmarkd serves the sample rate table on 127.0.0.1:$port (merchant $demo_mid)"

export XDG_CONFIG_HOME=$run_dir/config
"$zentabctl" config set MID "$demo_mid"
"$zentabctl" config set RateHost 127.0.0.1
"$zentabctl" config set RatePort "$port"
"$zentabctl" config set AccountHost "127.0.0.1:$port"
echo "== settings in $XDG_CONFIG_HOME/Brendale/settings.reg, logs in $run_dir"

# The calculator writes its log to log/ below the current folder.
cd "$run_dir"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "== no display: the same query from the terminal"
  echo "\$ zentabctl rate $zip --amount $amount"
  status=0
  "$zentabctl" rate "$zip" --amount "$amount" || status=$?
  echo
  echo "To open the calculator's window, run 'make run' in a desktop session, or on a machine"
  echo "without one under a virtual display: xvfb-run -a make run"
  exit "$status"
fi

echo "== opening the calculator; type a ZIP code such as $zip and press Enter"
echo "   (closing the window stops the server)"
status=0
"$zentab" || status=$?
exit "$status"
