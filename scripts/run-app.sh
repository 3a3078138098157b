#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the application inside a private
# network namespace (see tests/run-in-netns.sh for why it never runs in the machine's own).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ ! -x build/VeltraneMac/Veltrane ]; then
  echo "Built everything. The application window does not exist yet: there is nothing to start."
  exit 0
fi
exec bash tests/run-in-netns.sh build/VeltraneMac/Veltrane
