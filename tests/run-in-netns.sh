#!/usr/bin/env bash
# Runs a command inside a private network namespace made for it, so that nothing a test (or a
# hand-run application) does can reach another machine: its discovery probes the local
# subnets and its sharing advertises over multicast.
#
# Inside: lo is up and carries 127.0.0.1 plus the private test addresses 192.168.77.1-9/24;
# a veth pair vt0 (10.77.0.1/24) <-> vt1 (10.77.0.2/24) gives tests a non-loopback interface.
# Stand-in peers bind to these addresses; rules that refuse 127.0.0.1 are tested against them.
# The fixed ports that tests listen on are never given to an outgoing connection there.
#
# Unless VELTRANE_TEST_KEYRING=0, the command also gets a private D-Bus session with an unlocked,
# throw-away keyring (gnome-keyring's Secret Service) under a fresh HOME and XDG_RUNTIME_DIR, so
# keychain tests never touch the user's own secrets. Both folders are removed afterwards.
#
# Unless VELTRANE_TEST_FONTS=0, the command sees only the fonts that tests/fonts/fonts.conf names
# (FONTCONFIG_FILE), with fixed rendering settings: text measures the same on every machine.
#
#   tests/run-in-netns.sh <command> [args...]
set -euo pipefail

if [ "${VELTRANE_NETNS:-}" != "1" ]; then
  export VELTRANE_NETNS=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- bash "$0" "$@"
  else
    exec unshare --map-root-user --net -- bash "$0" "$@"
  fi
fi

ip link set lo up
for i in 1 2 3 4 5 6 7 8 9; do
  ip addr add "192.168.77.$i/24" dev lo
done
ip link add vt0 type veth peer name vt1
ip addr add 10.77.0.1/24 dev vt0
ip addr add 10.77.0.2/24 dev vt1
ip link set vt0 up
ip link set vt1 up
# The sharing server's 48920, the overlay's 58143 and the screenshots' ProPresenter on 50001 lie
# in Linux's range for outgoing connections. A client of an earlier test given one of them keeps
# it for a minute after it closes (TIME_WAIT), and the listener of every later test on that port
# fails meanwhile.
if ! echo 48920,50001,58143 >/proc/sys/net/ipv4/ip_local_reserved_ports; then
  echo "run-in-netns: could not keep the tests' fixed ports from outgoing connections" >&2
  exit 1
fi

if [ "${VELTRANE_TEST_FONTS:-1}" != "0" ]; then
  if [ ! -f /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ]; then
    echo "run-in-netns: fonts-dejavu-core is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
  FONTCONFIG_FILE=$(cd "$(dirname "$0")" && pwd)/fonts/fonts.conf
  export FONTCONFIG_FILE
fi

if [ "${VELTRANE_TEST_KEYRING:-1}" = "0" ]; then
  exec "$@"
fi

# mktemp -d makes 0700 folders. The XDG data, config and cache folders would otherwise point
# the keyring at the user's own files.
home=$(mktemp -d)
runtime=$(mktemp -d)
trap 'rm -rf "$home" "$runtime"' EXIT
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
# The password must not be empty, or the keyring asks for it in a window and every write fails.
# The daemon outlives the session bus: its own PID namespace ends it with the session. That
# namespace gets its own /proc: LeakSanitizer reads the process's threads there and, with the
# outer namespace's /proc, ends every sanitized executable with a fatal error.
HOME=$home XDG_RUNTIME_DIR=$runtime unshare --pid --fork --kill-child --mount-proc -- dbus-run-session -- sh -c \
  'eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"; exec "$@"' sh "$@"
