#!/usr/bin/env bash
# Makes the pictures in docs/screenshots/ from the built tree, inside the private network
# namespace like every run of the application, with the project's fonts (tests/run-in-netns.sh
# names them) on a virtual X display (Xvfb). For people to look at: nothing compares pixels.
# Every window is drawn as the program shows it: at the size the program gives it and in the dark
# appearance it sets; a detail pane longer than the window shows its top, as a user first sees it.
# - from the widget tests (tests_ui), the main window at the size it opens at (1040 x 700): at its
#   first start (main-window-empty.png); with built-in countdowns beside a source's countdowns and
#   a source that has not reported (main-window-countdowns.png); its detail pane with a built-in
#   timer running, while sending a stage message, and with the HTML overlay chosen
#   (detail-pane-*.png); the HTML overlay chosen with the pane scrolled down to the overlay
#   designer and its live preview of the real overlay server's page (stage-output-designer.png);
# - what the main window opens: the two timer editors (local-timer-editor.png,
#   countdown-editor.png), the sharing sheet (560 x 530) sharing every countdown with its viewer
#   links and QR code (sharing-sheet.png), the full-screen display covering the virtual screen
#   (full-screen-display.png) and the tray menu opened as a popup (tray-menu-idle.png,
#   tray-menu-sending.png);
# - the source sheets at their 620 x 620: Planning Center signed in with its lists
#   (planning-center-form.png) and on a fixed plan with one service time
#   (planning-center-fixed-plan.png), ProPresenter with a check message (network-source-form.png),
#   and Resi signed in with a venue chosen (resi-form.png);
# - overlay-split.png: the overlay page in its split layout as ProPresenter shows it, drawn by
#   headless Chromium from the real overlay server (the page checks of tests/stage/overlay take it
#   when asked).
#
#   scripts/screenshots.sh        (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(pwd)/docs/screenshots
mkdir -p "$folder"
VELTRANE_SCREENSHOT_DIR=$folder QT_QPA_PLATFORM=xcb bash tests/run-in-netns.sh \
  xvfb-run -a -s "-screen 0 1280x800x24" build/tests/tests_ui --gtest_filter='*Screenshots.*:*.Screenshot*'
VELTRANE_SCREENSHOTS=$folder QT_QPA_PLATFORM=offscreen bash tests/run-in-netns.sh \
  build/tests/tests_stage_overlay --gtest_filter='OverlayPageTests.CountdownSizeIsCappedByTheWindowWidth'
echo "screenshots: $(ls "$folder")"
