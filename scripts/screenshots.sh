#!/usr/bin/env bash
# Makes the pictures in docs/screenshots/ from the built tree, inside the test network namespace:
# overlay-split.png is the overlay page in its split layout, drawn by headless Chromium from
# the real overlay server (the page checks of tests/stage/overlay take it when asked).
#
#   scripts/screenshots.sh        (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(pwd)/docs/screenshots
mkdir -p "$folder"
VELTRANE_SCREENSHOTS=$folder QT_QPA_PLATFORM=offscreen bash tests/run-in-netns.sh \
  build/tests/tests_stage_overlay --gtest_filter='OverlayPageTests.CountdownSizeIsCappedByTheWindowWidth'
echo "screenshots: $(ls "$folder")"
