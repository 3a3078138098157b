#!/usr/bin/env bash
# Runs a command inside a private network namespace made for it, so that nothing a test (or a
# hand-run application) does can reach another machine: its discovery probes the local
# subnets and its sharing advertises over multicast.
#
# Inside: lo is up and carries 127.0.0.1 plus the private test addresses 192.168.77.1-9/24;
# a veth pair vt0 (10.77.0.1/24) <-> vt1 (10.77.0.2/24) gives tests a non-loopback interface.
# Stand-in peers bind to these addresses; rules that refuse 127.0.0.1 are tested against them.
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

exec "$@"
