#!/usr/bin/env bash
# Installs every Debian package the station needs to build, run and test.
# Quick and quiet when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  qtbase5-dev qttools5-dev-tools qtmultimedia5-dev libqt5multimedia5-plugins
  gstreamer1.0-plugins-good
  libopencv-dev libopencv-contrib-dev
  libzxing-dev libzbar-dev
  libtesseract-dev libleptonica-dev tesseract-ocr-eng
  libudev-dev
  libmosquitto-dev mosquitto mosquitto-clients
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  fonts-dejavu-core
  xauth xvfb
  libcpp-httplib-dev chromium
  libqt5serialbus5-dev libmodbus-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
