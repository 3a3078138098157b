#!/usr/bin/env bash
# Builds, then runs the store benchmark (bench/) inside a private network namespace: its
# stand-in peers listen on the private test addresses. Runs in real time, about two minutes;
# never part of the test command or CI.
#   bash scripts/bench.sh [CPU window in seconds, default 15]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
VELTRANE_TEST_KEYRING=0 exec bash tests/run-in-netns.sh build/bench/veltrane_bench "$@"
