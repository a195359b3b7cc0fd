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
source scripts/lib/quenmarkd.sh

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
mkdir -p "$run_dir/config" "$run_dir/log"

# The demo merchant, with its ID as the password (what the calculator sends while its Pwd setting
# is unset).
quenmarkd_add_merchant "$quenmarkd" "$db" "$demo_mid"

stop_server() {
  if [ -n "${quenmarkd_pid:-}" ]; then
    quenmarkd_stop || true
    echo "== quenmarkd stopped"
  fi
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

quenmarkd_start "$quenmarkd" "$run_dir" --rates "$root/data/rates.csv" --db "$db" \
  --access-log "$run_dir/access.log"
port=$quenmarkd_port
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
