#!/bin/bash
# Runs the account pages' browser test: Debian's chromium, headless, driven by puppeteer-core
# from the lock file. Fails, never skips, when chromium, node or npm is missing.
# Usage: run-account-test.sh QUENMARKD ZENTABCTL SOURCE_DIR BUILD_DIR
set -euo pipefail
quenmarkd=$1 zentabctl=$2 source_dir=$3 build_dir=$4
here=$(cd "$(dirname "$0")" && pwd)

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (apt-get install nodejs npm)"; exit 1; }
done
[ -x /usr/bin/chromium ] || { echo "FAIL: /usr/bin/chromium is missing (apt-get install chromium)"; exit 1; }

# The packages live in the build folder, installed exactly as the lock file says; npm never
# fetches a browser (puppeteer-core has none).
modules="$build_dir/tests/browser"
mkdir -p "$modules"
if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" || [ ! -d "$modules/node_modules" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$modules/"
  (cd "$modules" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
fi
cp "$here/account_browser_test.mjs" "$modules/"
exec node "$modules/account_browser_test.mjs" "$quenmarkd" "$zentabctl" \
  "$source_dir/data/rates.csv" "$build_dir"
