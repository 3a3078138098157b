#!/usr/bin/env bash
# Makes the pictures in docs/screenshots/ from the built tree, inside the private network
# namespace like every run of the application. For people to look at: nothing compares pixels.
# - on a virtual X display (Xvfb), from the widget tests: the whole main window empty
#   (main-window-empty.png) and with built-in countdowns beside a source's countdowns and a
#   source that has not reported (main-window-countdowns.png), the main window with its detail
#   pane in three states, the two timer editors, the tray menu opened as a popup
#   (tray-menu-idle.png, tray-menu-sending.png) and the two source sheets (Planning Center signed
#   in with its lists, and on a fixed plan with one service time; ProPresenter with a check message), and the Resi source sheet signed in with
#   a venue chosen (resi-form.png);
# - overlay-split.png: the overlay page in its split layout, drawn by headless Chromium from the
#   real overlay server (the page checks of tests/stage/overlay take it when asked).
# - overlay-designer.png: the overlay designer with its live preview (QtWebEngine) of the real
#   overlay server's page, on the virtual X display.
#
#   scripts/screenshots.sh        (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(pwd)/docs/screenshots
mkdir -p "$folder"
VELTRANE_SCREENSHOT_DIR=$folder QT_QPA_PLATFORM=xcb bash tests/run-in-netns.sh \
  xvfb-run -a -s "-screen 0 1280x800x24" build/tests/tests_ui --gtest_filter='*Screenshots.*:*.Screenshot*'
# The full-screen display (full-screen-display.png) and the sharing sheet sharing two countdowns
# with its viewer links and QR code (sharing-sheet.png), on the same virtual display.
VELTRANE_SCREENSHOT_DIR=$folder QT_QPA_PLATFORM=xcb bash tests/run-in-netns.sh \
  xvfb-run -a -s "-screen 0 1280x800x24" build/tests/tests_stage_ui --gtest_filter='*.Screenshot'
VELTRANE_SCREENSHOT_DIR=$folder QT_QPA_PLATFORM=xcb bash tests/run-in-netns.sh \
  xvfb-run -a -s "-screen 0 1280x800x24" build/tests/tests_network_ui --gtest_filter='*.Screenshot'
VELTRANE_SCREENSHOTS=$folder QT_QPA_PLATFORM=offscreen bash tests/run-in-netns.sh \
  build/tests/tests_stage_overlay --gtest_filter='OverlayPageTests.CountdownSizeIsCappedByTheWindowWidth'
VELTRANE_SCREENSHOT_DIR=$folder QT_QPA_PLATFORM=xcb bash tests/run-in-netns.sh \
  xvfb-run -a -s "-screen 0 1280x800x24" build/tests/tests_stage_ui --gtest_filter='OverlayPreview.Screenshot'
echo "screenshots: $(ls "$folder")"
