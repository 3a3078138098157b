#!/usr/bin/env bash
# Installs every Debian 12 package the build, the application and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-private-dev qt6-websockets-dev qcoro-qt6-dev
  libsecret-1-dev libqrencode-dev libavahi-compat-libdnssd-dev libicu-dev
  libgtest-dev libgmock-dev unicode-data
  zlib1g-dev libbrotli-dev libzstd-dev
  clang-14 libclang-rt-14-dev clang-format
  iproute2 util-linux dbus dbus-daemon gnome-keyring openssl
  libqt6svg6 desktop-file-utils xvfb xauth xdg-utils
  avahi-daemon avahi-utils qt6-webengine-dev zbar-tools
  chromium
  # The only fonts the tests see (tests/fonts/fonts.conf names their files).
  fonts-dejavu-core
)
# Node runs the stand-in peers of the tests (tests/standins). A machine that already has npm
# keeps its Node: NodeSource's nodejs bundles npm and conflicts with Debian's npm package.
if ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# Another package run (unattended upgrades, a second build) may hold apt's locks: wait for them
# rather than fail. Installing waits for dpkg's lock itself; updating the lists does not honour
# that setting, so it is tried again while the only error is the lock, for up to 10 minutes.
lock_wait=600
update_log=$(mktemp)
trap 'rm -f "$update_log"' EXIT
waited=0
until "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=$lock_wait update 2>&1 | tee "$update_log"; do
  if ! grep -q 'Could not get lock' "$update_log" || [ "$waited" -ge "$lock_wait" ]; then
    exit 1
  fi
  echo "install-deps: another package run holds apt's lock; trying again in 5 s" >&2
  sleep 5
  waited=$((waited + 5))
done
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=$lock_wait install -y --no-install-recommends "${packages[@]}"
