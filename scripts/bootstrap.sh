#!/usr/bin/env bash
# Installs every Debian package that building, testing and the interface
# tests need, plus the packages of the browser tests. Does nothing when
# everything is already present.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev nlohmann-json3-dev libsimdjson-dev
  libspdlog-dev libfmt-dev libhowardhinnant-date-dev libexpected-dev
  libcurl4-openssl-dev libserialport-dev libsdbus-c++-dev libsystemd-dev
  libnova-dev liberfa-dev
  libayatana-appindicator3-dev dpkg-dev systemd xvfb dbus-daemon
  python3 python3-sgp4 python3-erfa openssl ca-certificates iproute2 util-linux curl
  chromium
)
# The machine may already carry Node.js from elsewhere; Debian's then conflicts.
# No npm: the browser tests' two packages are fetched and checked below.
if ! command -v node >/dev/null; then
  packages+=(nodejs)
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

# Says what cannot work, in plain words, and stops.
fail() {
  echo "bootstrap: $*" >&2
  exit 1
}

for tool in cmake ninja g++ git clang-format python3 openssl curl; do
  command -v "$tool" >/dev/null || fail "'$tool' is still missing after installing the Debian packages."
done

# Browser tests drive Debian's chromium through playwright-core, run by node.
top=$(cd "$(dirname "$0")/.." && pwd)
browser="$top/tests/browser"
if [ -f "$browser/package.json" ]; then
  command -v node >/dev/null ||
    fail "no 'node' on PATH: the browser tests need Node.js (Debian 12's 'nodejs' package will do)."
  chromium_path=${TARNWICK_CHROMIUM:-/usr/bin/chromium}
  [ -x "$chromium_path" ] ||
    fail "no browser at $chromium_path: install Debian's 'chromium' package (or set TARNWICK_CHROMIUM to a Chromium executable)."
  "$chromium_path" --headless --no-sandbox --version >/dev/null 2>&1 ||
    fail "$chromium_path is there but does not start ('$chromium_path --version' fails)."
  if ! too_old=$(node "$top/scripts/node_engines.cjs" "$browser/package-lock.json"); then
    fail "Node.js $(node --version) at $(command -v node) is too old for the pinned browser test packages:
$too_old
Install a Node.js that the lines above accept (Debian 12's own 'nodejs' is 18), or pin older packages in tests/browser."
  fi
  # (Re)install whenever the lock file differs from the one last installed.
  stamp="$browser/node_modules/.tarnwick-installed-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$stamp" "$browser/package-lock.json"; then
    echo "bootstrap: installing the browser tests' packages"
    node "$top/scripts/browser_packages.cjs" "$browser/package-lock.json" ||
      fail "installing the browser tests' packages failed (see above); the npm registry must be reachable."
    cp "$browser/package-lock.json" "$stamp"
  fi
  (cd "$browser" && node --input-type=module -e "await import('playwright-core')") ||
    fail "playwright-core is installed in tests/browser but does not load under Node.js $(node --version) (see above)."
fi
