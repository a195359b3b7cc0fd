# Shared by the benchmark scripts (sourced, not run): a work folder removed on exit, every process
# in $pids stopped on exit, missing tools installed from Debian, and quenmarkd started on a port
# the system picks.

# Installs the Debian packages the benchmark names (each named as its command) that are missing,
# through the project's one installer, with what building needs.
bench_install() { # PACKAGE...
  ZENTAB_EXTRA_PACKAGES="$*" bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/deps.sh"
}

# $work: a fresh folder; $pids: processes to stop. Both are cleaned up when the script exits.
work=$(mktemp -d)
pids=()
bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap bench_cleanup EXIT

# Adds the merchants (each with its ID as password, as the calculator sends it by default) to
# $work/q.db (or the database QUENMARKD_DB names, a PostgreSQL URI say), serves RATES on 127.0.0.1 with that database and waits for the port
# (scripts/lib/quenmarkd.sh). Sets $qpid and $qport; the server's output goes to $work/quenmarkd.*.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/quenmarkd.sh"
start_quenmarkd() { # QUENMARKD RATES ID...
  local bin=$1 rates=$2 db=${QUENMARKD_DB:-$work/q.db}
  shift 2
  quenmarkd_add_merchant "$bin" "$db" "$@"
  quenmarkd_start "$bin" "$work" --rates "$rates" --db "$db" || exit 1
  qpid=$quenmarkd_pid qport=$quenmarkd_port
  pids+=("$qpid")
}

# now_us VAR: sets VAR to the wall clock in microseconds. Without a $(...) around it, which would
# fork a subshell inside the window being timed.
now_us() { # VAR
  local t=$EPOCHREALTIME
  printf -v "$1" '%s' "${t/./}"
}
