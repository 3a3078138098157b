#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test inside a private network
# namespace. The last lines are CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
bash tests/run-in-netns.sh ctest --test-dir build --output-on-failure
