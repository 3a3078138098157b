#!/usr/bin/env bash
# Installs what is needed, builds everything, installs Veltrane for this user and starts it.
#
# The user install goes into ~/.local: bin/veltrane with Vigilo beside it, the overlay preview's
# module in lib/veltrane (loaded only when the overlay designer shows its preview), the desktop entry
# (pointed at that executable: ~/.local/bin is not on every session's PATH) and its icon, and
# the desktop entry registered as the handler of "org.norbek.veltrane:" links, which is how the
# browser hands the Planning Center sign-in back to the program.
#
# The program starts inside a private network namespace (see tests/run-in-netns.sh): its
# discovery probes the local subnets and its sharing advertises over multicast, which must not
# leave a development or CI machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

prefix=$HOME/.local
cmake --install build --prefix "$prefix"
entry=$prefix/share/applications/org.norbek.veltrane.desktop
sed -i "s|^Exec=veltrane |Exec=$prefix/bin/veltrane |" "$entry"
update-desktop-database "$prefix/share/applications" 2>/dev/null || true
xdg-mime default org.norbek.veltrane.desktop x-scheme-handler/org.norbek.veltrane

# The user's own keyring, settings and fonts (no throw-away keyring or fixed fonts as for the tests).
exec env VELTRANE_TEST_KEYRING=0 VELTRANE_TEST_FONTS=0 bash tests/run-in-netns.sh "$prefix/bin/veltrane"
