#!/usr/bin/env bash
# Installs every Debian package that building, testing and the interface
# tests need, plus the npm packages of the browser tests. Does nothing when
# everything is already present.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev nlohmann-json3-dev libsimdjson-dev
  libspdlog-dev libfmt-dev libhowardhinnant-date-dev libexpected-dev
  libcurl4-openssl-dev libserialport-dev libsdbus-c++-dev libsystemd-dev
  libnova-dev liberfa-dev
  libayatana-appindicator3-dev dpkg-dev systemd
  xvfb dbus-daemon debootstrap
  python3 python3-sgp4 python3-erfa openssl iproute2 util-linux curl
  chromium
)
# The machine may already carry Node.js from elsewhere; Debian's then conflicts.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Browser tests drive Debian's chromium through playwright-core.
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$top/tests/browser/package.json" ] && [ ! -d "$top/tests/browser/node_modules/playwright-core" ]; then
  (cd "$top/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
