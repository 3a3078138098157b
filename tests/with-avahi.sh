#!/usr/bin/env bash
# Runs a command beside an avahi-daemon of its own, on a system bus of its own, and stops both
# afterwards. Meant to run inside the test network namespace (tests/run-in-netns.sh), so the
# daemon sees only that namespace's interfaces:
#
#   tests/run-in-netns.sh bash tests/with-avahi.sh <command> [args...]
#
# The daemon's and the bus's run-time folders (/run/avahi-daemon, /run/dbus) are fresh tmpfs
# mounts in a private mount namespace: the machine's own bus and daemon, if any, are hidden
# from the command and never touched. The command finds the daemon as any program does, through
# the system bus; VELTRANE_AVAHI=1 tells the tests it is there. The command's exit status is
# this script's.
set -euo pipefail

if [ "${VELTRANE_NETNS:-}" != "1" ]; then
  echo "with-avahi: run this inside tests/run-in-netns.sh" >&2
  exit 1
fi
if [ "${VELTRANE_AVAHI_MOUNTS:-}" != "1" ]; then
  export VELTRANE_AVAHI_MOUNTS=1
  exec unshare --mount --propagation private -- bash "$0" "$@"
fi
for program in dbus-daemon avahi-daemon avahi-browse; do
  if ! command -v "$program" >/dev/null; then
    echo "with-avahi: $program is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

for folder in /run/dbus /run/avahi-daemon; do
  mkdir -p "$folder"
  mount -t tmpfs -o mode=0755 tmpfs "$folder"
done

config=$(mktemp)
# Only the namespace's interfaces, a fixed host name, nothing published but what is registered.
cat >"$config" <<'CONF'
[server]
host-name=veltrane-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo,vt0,vt1
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
[reflector]
enable-reflector=no
CONF

bus_pid=$(dbus-daemon --system --fork --print-pid)
avahi_started=0
stop() {
  if [ "$avahi_started" = 1 ]; then
    avahi-daemon -k 2>/dev/null || true
  fi
  kill "$bus_pid" 2>/dev/null || true
  rm -f "$config"
}
trap stop EXIT

avahi-daemon --no-drop-root --no-chroot --no-rlimits -D -f "$config"
avahi_started=1
# Ready once it answers on the bus; a bounded wait.
for _ in $(seq 100); do
  avahi-browse -at >/dev/null 2>&1 && break
  sleep 0.1
done
if ! avahi-browse -at >/dev/null 2>&1; then
  echo "with-avahi: avahi-daemon did not answer within 10 s" >&2
  exit 1
fi

export VELTRANE_AVAHI=1
# As the program's main() sets it: Avahi's compatibility library is quiet on stderr.
export AVAHI_COMPAT_NOWARN=1
status=0
"$@" || status=$?
exit "$status"
