#!/usr/bin/env bash
# Runs the README's test command on a clean Debian 12 (bookworm) minbase
# system: debootstrap into a temporary directory, a clean copy of the
# committed HEAD, then ./scripts/test.sh in a chroot. Prints how long each
# phase took. Needs root; installs debootstrap when it is missing.
#
# The packages come from the Debian archive this machine's apt sources name
# (or FRESH_DEBIAN_MIRROR). The chroot borrows this machine's network
# settings: its local CA certificates, apt "Acquire" options and proxy
# variables. Everything is unmounted and deleted at the end.
set -euo pipefail
shopt -s lastpipe

top=$(cd "$(dirname "$0")/.." && pwd)
suite=bookworm

skip() {
  echo "skipped: $*"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, mount and chroot)."
command -v chroot >/dev/null && command -v mount >/dev/null || skip "no chroot or mount command here."

declare -A took=()
order=()
now() { date +%s; }
record() { # name seconds
  took[$1]=$2
  order+=("$1")
  printf 'fresh_debian_check: %-34s %5ds\n' "$1" "$2"
}

t=$(now)
if ! command -v debootstrap >/dev/null; then
  command -v apt-get >/dev/null || skip "debootstrap is not installed and there is no apt-get to install it."
  echo "fresh_debian_check: installing debootstrap"
  if ! { DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap ||
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap; }; }; then
    skip "debootstrap is not installed and could not be installed."
  fi
  record "install debootstrap" $(($(now) - t))
fi

# "URI SUITE" for every deb source of this machine, one-line and deb822 style.
apt_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } print $i, $(i + 1) }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush() { if (types ~ /(^| )deb( |$)/) { n = split(uris, u, " "); m = split(suites, s, " ");
           for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) print u[a], s[b] } types = uris = suites = "" }
         /^[ \t]*#/ { next }
         /^[ \t]*$/ { flush(); next }
         { key = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
         key == "types:" { types = $0 } key == "uris:" { uris = $0 } key == "suites:" { suites = $0 }
         END { flush() }' "$f"
  done
}
source_for() { apt_sources | awk -v s="$1" '$2 == s { print $1; exit }'; }

mirror=${FRESH_DEBIAN_MIRROR:-$(source_for "$suite")}
[ -n "$mirror" ] || skip "this machine's apt sources name no '$suite' archive; set FRESH_DEBIAN_MIRROR."
updates=$(source_for "$suite-updates")
security=$(source_for "$suite-security")

work=$(mktemp -d "${TMPDIR:-/var/tmp}/tarnwick-fresh-debian.XXXXXX")
root="$work/root"
mounted=()

summarised=
summary() {
  local name total=0
  summarised=1
  echo
  echo "fresh_debian_check: phase times"
  for name in "${order[@]}"; do
    printf '  %-36s %5ds\n' "$name" "${took[$name]}"
    total=$((total + took[$name]))
  done
  printf '  %-36s %5ds\n' "total" "$total"
}

cleanup() {
  local status=$? pid link i m
  set +e
  if [ -z "$summarised" ] && ((${#order[@]})); then
    summary
    echo "fresh_debian_check: stopped before the end (exit $status)"
  fi
  # End whatever still runs inside the chroot (a server or browser left behind).
  for pid in /proc/[0-9]*; do
    link=$(readlink "$pid/root" 2>/dev/null) || continue
    if [ "$link" = "$root" ]; then
      kill -KILL "${pid#/proc/}" 2>/dev/null
    fi
  done
  sleep 1
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m=${mounted[i]}
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || echo "fresh_debian_check: could not unmount $m" >&2
  done
  # Whatever an interrupted debootstrap left mounted, deepest first.
  awk -v w="$work" 'index($2, w "/") == 1 { print $2 }' /proc/self/mounts | sort -r |
    while read -r m; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  if grep -q " $work[/ ]" /proc/self/mounts; then
    echo "fresh_debian_check: something is still mounted under $work; not deleting it:" >&2
    grep " $work[/ ]" /proc/self/mounts >&2
    exit 1
  fi
  rm -rf --one-file-system "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_in() { # type source target options
  mkdir -p "$root$3"
  mount -t "$1" -o "$4" "$2" "$root$3"
  mounted+=("$root$3")
}

echo "fresh_debian_check: debootstrap --variant=minbase $suite into $root from $mirror"
t=$(now)
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -n 30 "$work/debootstrap.log" >&2
  echo "fresh_debian_check: debootstrap failed" >&2
  exit 1
}
record "debootstrap (minbase)" $(($(now) - t))

t=$(now)
{
  echo "deb $mirror $suite main"
  if [ -n "$updates" ]; then echo "deb $updates $suite-updates main"; fi
  if [ -n "$security" ]; then echo "deb $security $suite-security main"; fi
} >"$root/etc/apt/sources.list"
# This machine's network settings: apt's Acquire options, local CAs.
for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
  if [ -f "$f" ] && grep -q '^[[:space:]]*Acquire' "$f"; then
    grep '^[[:space:]]*Acquire' "$f" >"$root/etc/apt/apt.conf.d/90host-$(basename "$f")"
  fi
done
mkdir -p "$root/usr/local/share/ca-certificates"
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# A clean copy of what is committed: HEAD only, not the work tree.
head=$(git -C "$top" rev-parse HEAD)
repo="$root/root/tarnwick"
git init -q "$repo"
git -C "$repo" fetch -q --depth 1 "file://$top" "$head"
git -C "$repo" checkout -q --detach FETCH_HEAD
record "copy of HEAD ${head:0:12}" $(($(now) - t))

# Kernel file systems; its own /dev/pts instance so pseudo-terminals work.
# debootstrap made the device nodes in the chroot's own /dev: never the host's.
if mountpoint -q "$root/dev"; then
  echo "fresh_debian_check: $root/dev is a mount point; refusing to go on" >&2
  exit 1
fi
mount_in proc proc /proc nosuid,nodev,noexec
mount_in sysfs sysfs /sys ro,nosuid,nodev,noexec
mount_in devpts devpts /dev/pts newinstance,ptmxmode=0666,mode=0620,gid=5
rm -f "$root/dev/ptmx"
ln -s pts/ptmx "$root/dev/ptmx"
mount_in tmpfs tmpfs /dev/shm nosuid,nodev,mode=1777

chroot_env=(HOME=/root LANG=C.UTF-8 TERM=dumb
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  if [ -n "${!v:-}" ]; then chroot_env+=("$v=${!v}"); fi
done
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  # Debian's node keeps its own CA list; add the machine's local CAs to it.
  chroot_env+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi

# The README's test command. Its "== " lines split the time into phases;
# what comes before the first is the bootstrap (apt-get and the browser
# tests' packages).
echo "fresh_debian_check: ./scripts/test.sh in the chroot"
phase="bootstrap (apt-get, browser packages)"
t=$(now)
set +e
chroot "$root" /usr/bin/env -i "${chroot_env[@]}" /bin/bash -c 'cd /root/tarnwick && ./scripts/test.sh' 2>&1 |
  while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ $line == "== "* ]]; then
      record "$phase" $(($(now) - t))
      phase=${line#== }
      t=$(now)
    fi
  done
status=${PIPESTATUS[0]}
set -e
record "$phase" $(($(now) - t))
summary
echo "fresh_debian_check: test command exited with $status"
exit "$status"
