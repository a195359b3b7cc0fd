#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zentab need.
# Idempotent and quiet: it asks apt only for what is missing.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build ccache g++ clang libclang-rt-14-dev pkg-config git curl ca-certificates
  # the format check over the tracked sources (one version, so every machine formats alike)
  clang-format-14
  # /etc/services and /etc/protocols, which the transport looks up
  netbase
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # quenmarkd
  libboost-dev libsqlite3-dev sqlite3 libsodium-dev libssl-dev openssl libpq-dev
  # the shared store's tests start a real PostgreSQL server
  postgresql
  # compressed HTTP answers, natively and in the Windows build
  zlib1g-dev libz-mingw-w64-dev
  # zentabctl and the Qt front end
  nlohmann-json3-dev qt6-base-dev fonts-dejavu-core fonts-liberation2
  # real windows, screenshots
  xvfb xauth xdotool x11-apps imagemagick
  # the account page's tests in a real browser, driven from Node.js (npm: see below)
  chromium nodejs
  # the Windows program: cross compiler and Wine
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
  # Wine's own fonts (MS Sans Serif metrics, Marlett); must be there before a prefix is made
  fonts-wine
  # packages: Debian packages, their checks, the Windows installer
  dpkg-dev lintian fakeroot systemd nsis
  # quenmarkd's operations: promtool checks the metrics' format, logrotate the packaged rotation
  prometheus logrotate
)
if [ -n "${ZENTAB_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$ZENTAB_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm is a package of its own in Debian, but part of the nodejs package that some machines carry
# instead (which then refuses Debian's): ask for it only when no npm command is there.
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
