#!/usr/bin/env bash
# Pictures of the tray menu opened as a popup (idle with countdowns; sending), of the main
# window's detail pane in three states and of the two timer editors into
# docs/screenshots/, made on a virtual X display (Xvfb) inside the private network namespace,
# like every run of the application. For people to look at: nothing compares their pixels.
# Needs a build (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs/screenshots
export VELTRANE_SCREENSHOT_DIR="$PWD/docs/screenshots"
export QT_QPA_PLATFORM=xcb
exec bash tests/run-in-netns.sh xvfb-run -a -s "-screen 0 1280x800x24" \
  build/tests/tests_ui --gtest_filter='*Screenshots.*'
