#!/usr/bin/env bash
# Builds, then runs the benchmark (bench/) inside a private network namespace: the whole program
# beside a bare Widgets window, its two servers beside nginx, then the store alone. The stand-in
# peers, the program and nginx listen only on the namespace's test addresses; wrk targets only
# them, for a few seconds each. Runs in real time, about seven minutes; never part of the test
# command or CI.
#   bash scripts/bench.sh [window in seconds, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."

# nginx and a load client for the servers' comparison; only here, never by the tests. No service
# may start from the install: nginx runs only inside the namespace, started by the benchmark.
if ! command -v nginx >/dev/null || ! command -v wrk >/dev/null; then
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod +x "$policy"
    made_policy=1
  fi
  apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends nginx-light wrk \
    || DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends nginx wrk
  if [ "$made_policy" = 1 ]; then
    rm -f "$policy"
  fi
fi

bash scripts/build.sh
VELTRANE_TEST_KEYRING=0 exec bash tests/run-in-netns.sh build/bench/veltrane_bench "$@" \
  --program build/bin/veltrane
