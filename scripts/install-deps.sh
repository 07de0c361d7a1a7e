#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Non-interactive and idempotent: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-multimedia-dev libqt6opengl6-dev
  libpoco-dev libsqlite3-dev sqlite3 libjsoncpp-dev rapidjson-dev libtinyxml-dev
  libgloox-dev libgnutls28-dev nettle-dev libopencore-amrnb-dev libopencore-amrwb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  prosody lua-socket openssl ca-certificates sip-tester xvfb xauth
  unicode-data bzip2 python3 xdg-utils libxkbcommon-dev
  qt6-tools-dev libqt6uitools6 x11-utils imagemagick fonts-wqy-microhei
  clang libclang-rt-14-dev lld
  python3-pyftpdlib
  qt6-translations-l10n openbox
  liblinphone-dev kamailio
  pulseaudio pulseaudio-utils
  gdb dbus-daemon
  libxcb-keysyms1-dev libxcb-xtest0-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The distribution's prosody service is not ours; tests start their own instance.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now prosody >/dev/null 2>&1 || true; fi
$SUDO service prosody stop >/dev/null 2>&1 || true
