#!/usr/bin/env bash
# Installs the Debian packages the build, the stand-in PBX and the tests need.
# Safe to run again: apt skips what is already there.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-websockets-dev qt6-qpa-plugins
  qtkeychain-qt6-dev libsecret-1-dev libsodium-dev nlohmann-json3-dev libbrotli-dev libgtest-dev libxcb1-dev
  xvfb xauth dbus dbus-x11 dunst trayer xdotool x11-utils x11-xserver-utils imagemagick xdg-utils desktop-file-utils
  at-spi2-core libglib2.0-bin
  kamailio kamailio-websocket-modules kamailio-extra-modules kamailio-utils-modules
  chromium gnome-keyring libsecret-tools libnss3-tools openssl util-linux fonts-dejavu-core
  minisign clang libclang-rt-14-dev
  # the native format and tidy checks
  clang-format clang-tidy
)
# Node.js comes with the machine where it is present (its npm may not be Debian's).
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
