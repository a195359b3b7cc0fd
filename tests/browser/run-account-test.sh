#!/bin/bash
# Runs the account pages' browser test: Debian's chromium, headless, driven by puppeteer-core
# from the lock file, against quenmarkd started here on 127.0.0.1. Fails, never skips, when
# chromium, node or npm is missing. The screenshots go to BUILD_DIR/screenshots.
# Usage: run-account-test.sh QUENMARKD ZENTABCTL SOURCE_DIR BUILD_DIR
set -euo pipefail
quenmarkd=$1 zentabctl=$2 source_dir=$3 build_dir=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$source_dir/scripts/lib/quenmarkd.sh"

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (apt-get install nodejs npm)"; exit 1; }
done
[ -x /usr/bin/chromium ] || { echo "FAIL: /usr/bin/chromium is missing (apt-get install chromium)"; exit 1; }

# The packages live in the build folder, installed exactly as the lock file says; npm never
# fetches a browser (puppeteer-core has none).
modules="$build_dir/tests/browser"
mkdir -p "$modules" "$build_dir/screenshots"
if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" || [ ! -d "$modules/node_modules" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$modules/"
  (cd "$modules" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
fi
cp "$here/account_browser_test.mjs" "$modules/"

server_dir=$(mktemp -d)
cleanup() {
  quenmarkd_stop || true
  rm -rf "$server_dir"
}
trap cleanup EXIT
quenmarkd_add_merchant "$quenmarkd" "$server_dir/quenmarkd.db" 12345
quenmarkd_start "$quenmarkd" "$server_dir" --rates "$source_dir/data/rates.csv" \
  --db "$server_dir/quenmarkd.db" --access-log "$server_dir/access.log"

status=0
QUENMARKD="$quenmarkd" node "$modules/account_browser_test.mjs" "$zentabctl" "$quenmarkd_port" "$server_dir" \
  "$build_dir/screenshots" || status=$?
# The server must have lived through the test and end cleanly on SIGTERM.
if ! quenmarkd_stop; then
  echo "FAIL quenmarkd did not end cleanly on SIGTERM"
  cat "$server_dir/quenmarkd.err"
  status=1
fi
exit "$status"
