# shellcheck shell=bash
# Starting and stopping quenmarkd from shell scripts (sourced, not run): scripts/, bench/ and the
# browser test use it. The C++ tests have theirs in tests/common (quenmarkd_process).

# quenmarkd_add_merchant QUENMARKD DB ID...
# Adds each merchant that DB does not hold yet, with its ID's decimal text as the password: what
# the calculator sends while its Pwd setting is unset.
quenmarkd_add_merchant() {
  local bin=$1 db=$2 id known=""
  shift 2
  [ -f "$db" ] && known=$("$bin" merchant list --db "$db")
  for id in "$@"; do
    grep -q "^${id} " <<<"$known" ||
      "$bin" merchant add --db "$db" "$id" --password-is-id >/dev/null
  done
}

# quenmarkd_start QUENMARKD DIR [SERVE-OPTION...]
# Starts "QUENMARKD serve --listen 127.0.0.1 --port 0 SERVE-OPTION..." in the background, with its
# standard output in DIR/quenmarkd.out and its messages in DIR/quenmarkd.err, and waits up to 10 s
# (QUENMARKD_START_SECONDS, for a table of millions of rows) for the port it writes to
# DIR/quenmarkd.port. Sets quenmarkd_pid and quenmarkd_port. When the
# server ends or does not listen in time, prints its output, stops it and returns 1.
quenmarkd_start() {
  local bin=$1 dir=$2 _
  shift 2
  rm -f "$dir/quenmarkd.port"
  "$bin" serve --listen 127.0.0.1 --port 0 --port-file "$dir/quenmarkd.port" "$@" \
    >"$dir/quenmarkd.out" 2>"$dir/quenmarkd.err" &
  quenmarkd_pid=$!
  quenmarkd_port=""
  for _ in $(seq $((${QUENMARKD_START_SECONDS:-10} * 10))); do
    if [ -s "$dir/quenmarkd.port" ]; then
      quenmarkd_port=$(cat "$dir/quenmarkd.port")
      return 0
    fi
    kill -0 "$quenmarkd_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "quenmarkd did not start listening:" >&2
  cat "$dir/quenmarkd.out" "$dir/quenmarkd.err" >&2
  quenmarkd_stop || true
  return 1
}

# quenmarkd_stop
# Stops the server that quenmarkd_start started (SIGTERM, then waits for it to end) and returns its
# exit status; returns 0 when none runs.
quenmarkd_stop() {
  local pid=${quenmarkd_pid:-} status=0
  [ -n "$pid" ] || return 0
  quenmarkd_pid=""
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || status=$?
  return "$status"
}
