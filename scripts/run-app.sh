#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the application inside a private
# network namespace (see tests/run-in-netns.sh for why it never runs in the machine's own).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# The user's own keyring and settings (no throw-away keyring as for the tests).
exec env VELTRANE_TEST_KEYRING=0 bash tests/run-in-netns.sh build/bin/veltrane
