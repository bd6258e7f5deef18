#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12, then the npm packages from their
# lockfiles. Safe to run again: packages already present are not fetched twice.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  cmake g++ make pkg-config git ca-certificates ccache lld
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  nlohmann-json3-dev libspdlog-dev libexpat1-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  libsecret-1-dev libxss-dev libzstd-dev libssl-dev libnotify-dev
  # fuzzing (libFuzzer with the sanitizers) and packaging checks
  clang libclang-rt-14-dev dpkg-dev fakeroot lintian desktop-file-utils xdg-utils
  # the maker's apt repository (apt-ftparchive) and its signing key
  apt-utils gpg
  # the desktop the tests and benchmarks run in
  xvfb xauth dbus dbus-x11 libglib2.0-bin webkit2gtk-driver
  gnome-keyring libayatana-appindicator3-1
  xdotool x11-utils imagemagick openssl minisign curl util-linux fonts-noto-color-emoji bc
  python3-gi gir1.2-gtk-3.0 python3-xlib python3-dbus openbox age expect
  # a notification server for the notification tests
  dunst
  # the desktop's proxy settings through GIO, and a PAC runner that can evaluate PAC files
  glib-networking glib-networking-services libproxy1-plugin-webkit
  # the window manager's close action in the window tests
  wmctrl
  # the chain's monitoring reading the health file in the metrics tests
  prometheus-node-exporter
  # the GNOME Shell session on Wayland (its notification service is a gjs helper)
  gnome-shell gnome-shell-extension-appindicator gjs mutter xwayland
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from outside Debian (it does on our build machines); only add Debian's when
# there is none at all.
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

for dir in ui tests/e2e third_party/sqlcipher; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
