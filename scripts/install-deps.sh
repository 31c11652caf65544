#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need
# (with the argument `windows`: those of the Windows cross build).
# Does nothing when every package is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libboost-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libyuv-dev libturbojpeg0-dev ffmpeg python3
  gstreamer1.0-tools gstreamer1.0-libav gstreamer1.0-plugins-base gstreamer1.0-plugins-bad
  clang libclang-rt-dev
)
# `install-deps.sh windows`: what the Windows cross build and its wine test
# run need instead.
if [ "${1:-}" = windows ]; then
  packages=(
    build-essential cmake libboost-dev googletest
    g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    wine wine64
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
