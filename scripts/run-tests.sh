#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test inside a private network
# namespace, beside the stand-in peers. The last lines are CTest's summary.
#
#   scripts/run-tests.sh              the normal build in build/ (what CI runs)
#   scripts/run-tests.sh --sanitize   an AddressSanitizer + UndefinedBehaviorSanitizer build in
#                                     build-asan/, leak checking on; any report fails the test
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
case "${1:-}" in
  "") ;;
  --sanitize) sanitize=1 ;;
  *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
# The stand-ins' Node packages come from the npm registry, which the namespace cannot reach.
(cd tests/standins/stagetimer && npm ci --no-audit --no-fund)
export QT_QPA_PLATFORM=offscreen

if [ "$sanitize" = 0 ]; then
  bash scripts/build.sh
  build=build
else
  build=build-asan
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_SANITIZE=ON \
    -DVELTRANE_WARNINGS_AS_ERRORS=ON
  cmake --build "$build"
  # An error report ends the process with a failure status, so CTest counts it; leaks are
  # reported when each executable exits.
  # QtWebEngine (the overlay designer's preview) frees with a mismatched size in Chromium's
  # allocator and keeps allocations until exit, as fontconfig keeps its caches.
  export ASAN_OPTIONS=detect_leaks=1:new_delete_type_mismatch=0
  export LSAN_OPTIONS=suppressions=$(pwd)/tests/lsan-suppressions.txt
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
# Two instances of the application as two machines, in a namespace of their own: it takes the
# veth pair that the tests share.
bash tests/run-in-netns.sh bash tests/network/two-instances.sh "$build/bin/veltrane"
bash tests/run-in-netns.sh bash tests/with-standins.sh ctest --test-dir "$build" --output-on-failure
