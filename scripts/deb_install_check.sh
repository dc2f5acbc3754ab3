#!/usr/bin/env bash
# Installs the .deb on a clean Debian 12: a minbase debootstrap chroot made
# here, `apt-get install ./tarnwick_*.deb` inside it, then `tarnwick --version`,
# the installed frontend served by a headless start, and `systemd-analyze
# verify` on the user unit. Slow (a few minutes), so not part of the test
# suite. Needs root and debootstrap; skips with a message otherwise.
#
#   scripts/deb_install_check.sh [path/to/tarnwick_VERSION_ARCH.deb]
#
# Build the package first: (cd build/release && cpack --config CPackConfig.cmake)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
skip() {
  echo "deb_install_check: SKIPPED: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "needs root to debootstrap and chroot"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (Debian package debootstrap)"

deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(ls "$top"/build/release/tarnwick_*.deb 2>/dev/null | head -n 1 || true)
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "deb_install_check: no package; build it with (cd build/release && cpack --config CPackConfig.cmake)" >&2
  exit 1
fi

# The Debian mirror this machine already uses (deb822 or one-line sources).
mirror=$(grep -hsE '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v -- '-security' | head -n 1 || true)
if [ -z "$mirror" ]; then
  mirror=$(grep -hsE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
    awk '{for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' | grep -v -- '-security' | head -n 1 || true)
fi
[ -n "$mirror" ] || skip "no Debian mirror found in /etc/apt"

work=$(mktemp -d /var/tmp/tarnwick-deb-check.XXXXXX)
root=$work/root
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  # Everything mounted below the chroot goes before the chroot itself.
  if [ -d "$root" ]; then
    findmnt -rn -o TARGET | grep -F "$root" | sort -r | while read -r m; do
      umount -l "$m" || true
    done
  fi
  if findmnt -rn -o TARGET | grep -qF "$root"; then
    echo "deb_install_check: mounts left under $root; not deleting it" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

phase_start=0
phase() {
  phase_name=$1
  phase_start=$(date +%s)
  echo "== $phase_name"
}
phase_done() {
  echo "== $phase_name: $(($(date +%s) - phase_start)) s"
}

phase "debootstrap minbase bookworm"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log"; exit 1; }
phase_done

mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
name=$(basename "$deb")

phase "apt-get install ./$name"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$work/apt.log" 2>&1
chroot "$root" sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$name" \
  >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; exit 1; }
phase_done

phase "tarnwick --version"
chroot "$root" tarnwick --version
phase_done

phase "installed frontend served"
port=$((20000 + RANDOM % 20000))
chroot "$root" env -i HOME=/tmp/home PATH=/usr/bin:/bin TARNWICK_BIND=127.0.0.1 \
  TARNWICK_PORT=$port /usr/bin/tarnwick --headless >"$work/server.out" 2>&1 &
server_pid=$!
page=
for _ in $(seq 1 100); do
  if page=$(curl -fsS "http://127.0.0.1:$port/" 2>/dev/null); then
    break
  fi
  sleep 0.2
done
if [ -z "$page" ] || [ "$page" != "$(cat "$root/usr/share/tarnwick/frontend/index.html")" ]; then
  echo "deb_install_check: / did not answer the installed index.html" >&2
  cat "$work/server.out" >&2
  exit 1
fi
grep -q "serving /usr/share/tarnwick/frontend on http://127.0.0.1:$port" \
  "$root/tmp/home/.cache/tarnwick/logs/tarnwick.log" ||
  { echo "deb_install_check: the log does not name the installed frontend" >&2; exit 1; }
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 0 ] || { echo "deb_install_check: exit status $status after SIGTERM" >&2; exit 1; }
phase_done

# The minbase chroot has no systemd; the host's checks the unit, with the
# program's path pointing into the chroot (verify wants it executable).
phase "systemd-analyze verify tarnwick.service"
unit="$root/usr/lib/systemd/user/tarnwick.service"
if chroot "$root" sh -c 'command -v systemd-analyze' >/dev/null 2>&1; then
  chroot "$root" systemd-analyze verify --man=no /usr/lib/systemd/user/tarnwick.service
elif command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/unit"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/unit/tarnwick.service"
  systemd-analyze verify --man=no "$work/unit/tarnwick.service"
else
  skip "no systemd-analyze here or in the chroot; the unit was not verified"
fi
phase_done

echo "deb_install_check: PASSED"
