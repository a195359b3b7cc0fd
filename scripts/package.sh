#!/usr/bin/env bash
# "make package": the Debian packages zentab and quenmarkd (CPack, from the release build) and the
# Windows installer Zentab-setup.exe (NSIS, from the MinGW build), all in build/packages/.
# Builds only the programs the packages hold, reusing build/release and build/mingw when present.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
out=$root/build/packages

bash scripts/deps.sh

configure() { # preset
  if [ ! -f "build/$1/CMakeCache.txt" ]; then
    cmake --preset "$1" >/dev/null
  fi
}

echo "== package: Debian packages"
configure release
cmake --build --preset release -j "$jobs" --target zentab zentabctl quenmarkd quenmarkd_man
mkdir -p "$out"
rm -f "$out"/zentab_*.deb "$out"/quenmarkd_*.deb
(cd build/release && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"

echo "== package: Windows installer"
configure mingw
cmake --build --preset mingw -j "$jobs" --target zentab_setup
cp build/mingw/Zentab-setup.exe "$out/"

ls -l "$out"
