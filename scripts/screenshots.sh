#!/usr/bin/env bash
# `make screenshots`: takes the README's pictures from the real programs and copies them into
# docs/. The tests write them into the build folders only, so that running the tests never changes
# tracked files:
#   build/release/screenshots/zentab-linux.png    the Qt window (QtQueryTest.Screenshot)
#   build/release/screenshots/zentab-settings-linux.png  the Qt Settings dialog (qt_settings_test)
#   build/release/screenshots/account-page.png    the account page (account_browser_test)
#   build/release/screenshots/account-page-phone.png   the same at a phone's width (390 px)
#   build/mingw/screenshots/zentab-windows.png    Zentab.exe under Wine (scripts/test-windows.sh)
#   build/mingw/screenshots/zentab-settings-windows.png  its Settings dialog (the same run)
# The two Linux pictures are taken afresh each time (their tests take seconds). The Windows one
# needs the whole Windows test run under Wine (minutes), so it is taken again only when it is
# missing or older than Zentab.exe. A picture whose pixels did not change leaves docs/ as it was;
# the account pages show the times of their purchases, so their pictures change on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/deps.sh

echo "== screenshots: the Qt window and the account page (release build)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target qt_query_test qt_settings_test quenmarkd zentabctl
linux=build/release/screenshots
rm -f "$linux/zentab-linux.png" "$linux/zentab-settings-linux.png" "$linux/account-page.png" \
  "$linux/account-page-phone.png"
ctest --preset release -R '^(QtQueryTest\.Screenshot|QtSettingsTest\.ScreenshotShowsEveryLabelWhole|account_browser_test)$' --no-tests=error

echo "== screenshots: Zentab.exe (Windows build)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs" --target Zentab
windows=build/mingw/screenshots/zentab-windows.png
windows_settings=build/mingw/screenshots/zentab-settings-windows.png
if [ ! -f "$windows" ] || [ ! -f "$windows_settings" ] ||
  [ build/mingw/app/win32/Zentab.exe -nt "$windows" ]; then
  bash scripts/test-windows.sh
else
  echo "   $windows is newer than Zentab.exe; kept"
fi

for shot in "$linux/zentab-linux.png" "$linux/zentab-settings-linux.png" "$linux/account-page.png" \
  "$linux/account-page-phone.png" "$windows" "$windows_settings"; do
  [ -f "$shot" ] || { echo "screenshots: no $shot" >&2; exit 1; }
  dest=docs/$(basename "$shot")
  if [ -f "$dest" ] && /usr/bin/compare -metric AE "$shot" "$dest" null: >/dev/null 2>&1; then
    echo "   $dest unchanged"
  else
    cp "$shot" "$dest"
    echo "   $dest updated: look at it before committing it"
  fi
done
