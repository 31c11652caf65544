#!/usr/bin/env bash
# Installs the Debian packages that the named purposes need:
#   scripts/install-deps.sh [PURPOSE...]      (no purpose: build)
#   build    compile the libraries, the FFmpeg plug-in, the host program and
#            the tests (`make build`, `make demo`)
#   test     build, plus what the tests run: ffmpeg for the test clips,
#            the loopback camera server's GStreamer and Google Benchmark, so
#            that the benchmarks compile as well
#   demo     the same as build
#   demo-rtsp  build, plus ffmpeg and the loopback camera server's GStreamer
#   bench    test, plus python3 and the GStreamer elements the figures use
#   fuzz     build, plus clang and its sanitizer runtimes
#   windows  the Windows cross build and its wine test run
#   docs     doxygen for the reference
# Does nothing when every package is present.
set -euo pipefail

build=(
  build-essential cmake pkg-config
  libboost-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libyuv-dev libturbojpeg0-dev libcli11-dev nlohmann-json3-dev
)
# The loopback camera server of the player's RTSP tests and demo runs on
# Debian's own python3 with GStreamer's RTSP server.
camera=(python3 python3-gi gir1.2-gst-rtsp-server-1.0
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad)
test=("${build[@]}" ffmpeg libbenchmark-dev "${camera[@]}")
demo_rtsp=("${build[@]}" ffmpeg "${camera[@]}")
bench=("${test[@]}" python3
  gstreamer1.0-tools gstreamer1.0-libav gstreamer1.0-plugins-base gstreamer1.0-plugins-bad)
fuzz=("${build[@]}" clang libclang-rt-dev)
windows=(
  build-essential cmake pkg-config libboost-dev googletest
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64
)
docs=(doxygen)

[ $# -eq 0 ] && set -- build
packages=()
for purpose in "$@"; do
  case "$purpose" in
    build | demo) packages+=("${build[@]}") ;;
    demo-rtsp) packages+=("${demo_rtsp[@]}") ;;
    test | sanitize) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    windows) packages+=("${windows[@]}") ;;
    docs) packages+=("${docs[@]}") ;;
    *) echo "install-deps.sh: unknown purpose '$purpose'" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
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
