#!/usr/bin/env bash
# Makes the pictures in docs/screenshots/ from the built tree, inside the private network
# namespace like every run of the application. For people to look at: nothing compares pixels.
# - tray-menu-idle.png, tray-menu-sending.png: the tray menu opened as a popup, and the two source
#   sheets (Planning Center signed in with its lists; ProPresenter with a check message), on a
#   virtual X display (Xvfb), with the main window's detail pane in three states and the two
#   timer editors;
# - resi-form.png: the Resi source sheet signed in, a venue chosen (the same run);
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
