#!/usr/bin/env bash
# Two instances of the application, as two machines: each in a network namespace of its own,
# joined by the test namespace's veth pair. The first (10.77.0.1) shares one built-in
# countdown; the second (10.77.0.2) has one source, the first one's feed, and saves what it
# reads. Passes when the second saved the first's countdown. Run inside the test namespace,
# alone (it takes vt1 for the second machine):
#
#   tests/run-in-netns.sh bash tests/network/two-instances.sh build/bin/veltrane
set -euo pipefail

app=$(realpath "$1")
if [ "${VELTRANE_NETNS:-}" != "1" ]; then
  echo "two-instances: run this inside tests/run-in-netns.sh" >&2
  exit 1
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The second machine's namespace, held open by a sleeping process, with vt1 moved into it.
unshare --net sleep 600 &
holder=$!
pids+=("$holder")
sleep 0.2
ip link set vt1 netns "$holder"
nsenter --net="/proc/$holder/ns/net" sh -c \
  'ip link set lo up && ip addr add 10.77.0.2/24 dev vt1 && ip link set vt1 up'

# The settings of each instance, in the settings file's own form.
prepare() {
  local name=$1 settings=$2
  mkdir -p "$work/$name/config/Veltrane" "$work/$name/home"
  mkdir -m 0700 "$work/$name/run"
  printf '%s\n' "$settings" >"$work/$name/config/Veltrane/Veltrane.conf"
}
prepare first '{"mac.localTimers.v1": {"json": [{"id": "5C0F3D56-1D84-4E8E-9E0E-6A1E0F7A2B11", "name": "Walk-in from the first", "duration": 300}]}}'
prepare second '{"veltrane.library.v1": {"json": {"sources": [{"id": "0B6E1D43-2B1C-4C55-8E2A-3D9F5B7C6A10", "endpoint": "http://10.77.0.1:48920", "name": "", "provider": "sharedTimers", "roomID": "", "includeVideo": false}], "names": {}, "preferences": {}, "readings": []}}}'

run() {
  local name=$1
  shift
  HOME=$work/$name/home XDG_CONFIG_HOME=$work/$name/config XDG_RUNTIME_DIR=$work/$name/run \
    QT_QPA_PLATFORM=offscreen "$@" "$app" >"$work/$name.log" 2>&1 &
  pids+=("$!")
}
run first
run second nsenter --net="/proc/$holder/ns/net"

# The second saves its library within a second of each change; a bounded wait for the reading.
saved=$work/second/config/Veltrane/Veltrane.conf
for _ in $(seq 200); do
  grep -q 'Walk-in from the first' "$saved" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q 'Walk-in from the first' "$saved"; then
  echo "two-instances: the second instance never read the first one's countdown" >&2
  tail -n 20 "$work/first.log" "$work/second.log" >&2
  exit 1
fi
echo "two-instances: the second instance read the first one's countdown"
