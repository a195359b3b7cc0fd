#!/usr/bin/env bash
# Start-up time of the calculator: from the moment its process is started to the first paint of
# its window. zentab, run with ZENTAB_EXIT_WHEN_SHOWN=1, prints the wall-clock time of that first
# paint ("shown-at SECONDS") and quits; this script takes the time just before starting it.
# Measured on the offscreen platform and, when Xvfb is installed, on a real X server (Xvfb).
# Usage: bench/run-qt-startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run-qt-startup.sh BUILD_DIR [RUNS]}
runs=${2:-30}
build=$(cd "$build" && pwd)
zentab=$build/app/qt/zentab
[ -x "$zentab" ] || { echo "run-qt-startup: $zentab is not built" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Settings and log folder of the run's own; no customer ID, so nothing is read but defaults.
export XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$work/cwd/log" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$work/cwd"

# measure LABEL ENV...: runs zentab $runs times (after one unmeasured warm-up) with the given
# environment and prints the median, mean, minimum and maximum in milliseconds.
measure() {
  local label=$1
  shift
  env "$@" ZENTAB_EXIT_WHEN_SHOWN=1 "$zentab" >/dev/null 2>&1 || {
    echo "run-qt-startup: zentab did not start ($label)" >&2
    return 1
  }
  local samples=$work/samples-$label
  : >"$samples"
  for _ in $(seq "$runs"); do
    local start=$EPOCHREALTIME
    local out
    out=$(env "$@" ZENTAB_EXIT_WHEN_SHOWN=1 "$zentab" 2>/dev/null)
    local shown=${out#shown-at }
    awk -v a="$start" -v b="$shown" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }' >>"$samples"
  done
  sort -n "$samples" | awk -v label="$label" '
    { v[NR] = $1; sum += $1 }
    END {
      median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "zentab start to first paint (%s, %d runs): median %.1f ms, mean %.1f ms, min %.1f ms, max %.1f ms\n",
             label, NR, median, sum / NR, v[1], v[NR]
    }'
}

measure offscreen QT_QPA_PLATFORM=offscreen

if command -v Xvfb >/dev/null; then
  # -displayfd picks a free display number and writes it once the server accepts clients.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
  done
  if [ -s "$work/display" ]; then
    measure xcb QT_QPA_PLATFORM=xcb DISPLAY=":$(head -n1 "$work/display")"
  else
    echo "run-qt-startup: Xvfb did not start; measured offscreen only" >&2
  fi
fi
