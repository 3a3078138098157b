#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test inside a private network
# namespace, beside the stand-in peers. The last lines are CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The stand-ins' Node packages come from the npm registry, which the namespace cannot reach.
(cd tests/standins/stagetimer && npm ci --no-audit --no-fund)
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
bash tests/run-in-netns.sh bash tests/with-standins.sh ctest --test-dir build --output-on-failure
