#!/usr/bin/env bash
# Start-up time of the calculator: from the moment its process is started to the first paint of
# its window. zentab, run with ZENTAB_EXIT_WHEN_SHOWN=1, prints the wall-clock time of that first
# paint ("shown-at SECONDS") and quits; this script takes the time just before starting it.
# Measured on the offscreen platform and, when Xvfb is installed, on a real X server (Xvfb), each
# beside qt_startup_baseline (an empty Qt dialog that quits the same way), runs interleaved so that
# both see the same machine load; the ratio of the medians is zentab's cost over Qt's own.
# Usage: bench/run-qt-startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: run-qt-startup.sh BUILD_DIR [RUNS]}
runs=${2:-30}
build=$(cd "$build" && pwd)
zentab=$build/app/qt/zentab
baseline=$build/bench/qt_startup_baseline
for f in "$zentab" "$baseline"; do
  [ -x "$f" ] || { echo "run-qt-startup: $f is not built" >&2; exit 1; }
done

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

# one_run PROGRAM ENV...: milliseconds from starting PROGRAM to its first paint.
one_run() {
  local program=$1
  shift
  local start=$EPOCHREALTIME
  local out
  out=$(env "$@" ZENTAB_EXIT_WHEN_SHOWN=1 "$program" 2>/dev/null) || return 1
  awk -v a="$start" -v b="${out#shown-at }" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }'
}

# stats FILE: "median M ms, mean A ms, min X ms, max Y ms" of the samples in FILE.
stats() {
  sort -n "$1" | awk '
    { v[NR] = $1; sum += $1 }
    END {
      median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.1f %.1f %.1f %.1f\n", median, sum / NR, v[1], v[NR]
    }'
}

# measure LABEL ENV...: one unmeasured warm-up each, then $runs interleaved runs of zentab and of
# the baseline; prints both and the ratio of the medians.
measure() {
  local label=$1
  shift
  for program in "$zentab" "$baseline"; do
    one_run "$program" "$@" >/dev/null || {
      echo "run-qt-startup: $program did not start ($label)" >&2
      return 1
    }
  done
  : >"$work/zentab-$label"
  : >"$work/baseline-$label"
  for _ in $(seq "$runs"); do
    one_run "$zentab" "$@" >>"$work/zentab-$label"
    one_run "$baseline" "$@" >>"$work/baseline-$label"
  done
  local z b
  read -r -a z <<<"$(stats "$work/zentab-$label")"
  read -r -a b <<<"$(stats "$work/baseline-$label")"
  printf "start to first paint (%s, %d runs): zentab median %s ms (mean %s, min %s, max %s);" \
    "$label" "$runs" "${z[0]}" "${z[1]}" "${z[2]}" "${z[3]}"
  printf " empty Qt dialog median %s ms (min %s); ratio %s\n" "${b[0]}" "${b[2]}" \
    "$(awk -v z="${z[0]}" -v b="${b[0]}" 'BEGIN { printf "%.2f", z / b }')"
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
