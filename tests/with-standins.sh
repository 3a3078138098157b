#!/usr/bin/env bash
# Runs a command with the stand-in peers that are separate programs running beside it, and
# stops them afterwards. Meant to run inside the test network namespace, whose addresses the
# stand-ins bind to:
#
#   tests/run-in-netns.sh bash tests/with-standins.sh <command> [args...]
#
# The Stagetimer stand-in (tests/standins/stagetimer, Node with the socket.io package) listens
# on 192.168.77.9:3000; the tests find it through VELTRANE_STAGETIMER_STANDIN. The command runs
# beside an avahi-daemon of the namespace's own (tests/with-avahi.sh). The command's exit status
# is this script's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
stagetimer=$here/standins/stagetimer
address=192.168.77.9
port=3000

if ! command -v node >/dev/null; then
  echo "with-standins: node is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if [ ! -d "$stagetimer/node_modules" ]; then
  echo "with-standins: $stagetimer/node_modules is missing: run \`npm ci\` in $stagetimer" >&2
  exit 1
fi

ready=$(mktemp)
node "$stagetimer/server.js" --host "$address" --port "$port" >"$ready" &
standin=$!
stop() {
  kill "$standin" 2>/dev/null || true
  wait "$standin" 2>/dev/null || true
  rm -f "$ready"
}
trap stop EXIT

# The stand-in prints "listening" once it accepts connections; a bounded wait for that line.
for _ in $(seq 100); do
  grep -qx listening "$ready" && break
  if ! kill -0 "$standin" 2>/dev/null; then
    echo "with-standins: the Stagetimer stand-in ended before it was ready" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -qx listening "$ready"; then
  echo "with-standins: the Stagetimer stand-in was not ready within 10 s" >&2
  exit 1
fi

export VELTRANE_STAGETIMER_STANDIN="http://$address:$port"
status=0
bash "$here/with-avahi.sh" "$@" || status=$?
exit "$status"
