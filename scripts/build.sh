#!/usr/bin/env bash
# Configures and builds everything into build/ (Ninja, RelWithDebInfo), warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_WARNINGS_AS_ERRORS=ON
cmake --build build
