#!/usr/bin/env bash
# Installs the Debian packages that the named purposes need:
#   scripts/install-deps.sh [PURPOSE...]      (no purpose: build)
#   build    compile the libraries, the FFmpeg plug-in, the host program (its
#            window and sound with SDL2) and the tests (`make build`, `make demo`)
#   test     build, plus what the tests run: ffmpeg for the test clips,
#            the loopback camera server's GStreamer, python3 and numpy for
#            the Python module, Xvfb and XTEST (libxtst6) for the window's
#            screenshots and keys, and Google Benchmark, so that the
#            benchmarks compile as well
#   demo     the same as build
#   demo-rtsp  build, plus ffmpeg and the loopback camera server's GStreamer
#   bench    test, plus python3, numpy and the GStreamer elements the figures use
#   fuzz     build, plus clang and its sanitizer runtimes
#   windows  the Windows cross build and its wine test run (ffmpeg makes the
#            test clips and the loopback camera server serves the cameras on
#            this side, Xvfb shows the window); it also sets up apt's deb-src
#            entries, for the libraries it builds from Debian's source
#            packages
#   docs     doxygen for the reference
# Does nothing when every package is present.
set -euo pipefail

build=(
  build-essential cmake pkg-config
  libboost-dev zlib1g-dev libdeflate-dev
  googletest libgtest-dev libgmock-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libyuv-dev libturbojpeg0-dev libjpeg62-turbo-dev libcli11-dev nlohmann-json3-dev
  libtoml11-dev libsdl2-dev libx11-dev
)
# The loopback camera server of the player's RTSP tests and demo runs on
# Debian's own python3 with GStreamer's RTSP server.
camera=(python3 python3-gi gir1.2-gst-rtsp-server-1.0
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad)
# The Python module's tests and example run on Debian's python3; numpy for
# the pictures as arrays.
python=(python3 python3-numpy)
test=("${build[@]}" ffmpeg libbenchmark-dev xvfb libxtst6 "${camera[@]}" "${python[@]}")
demo_rtsp=("${build[@]}" ffmpeg "${camera[@]}")
bench=("${test[@]}" python3 python3-numpy
  gstreamer1.0-tools gstreamer1.0-libav gstreamer1.0-plugins-base gstreamer1.0-plugins-bad)
fuzz=("${build[@]}" clang libclang-rt-dev)
windows=(
  build-essential cmake pkg-config libboost-dev googletest nlohmann-json3-dev libcli11-dev
  libtoml11-dev
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64 nasm dpkg-dev ffmpeg xvfb "${camera[@]}"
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

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
updated=""

# The Windows build cross-compiles FFmpeg, x264, x265, libjpeg-turbo, libyuv
# and SDL2 from Debian's source packages (scripts/build-windows-deps.sh), so
# apt needs a deb-src entry beside each Debian deb entry.
windows_sources=""
for purpose in "$@"; do [ "$purpose" = windows ] && windows_sources=1; done
if [ -n "$windows_sources" ] && ! apt-cache showsrc ffmpeg 2>/dev/null | grep '^Package:' >/dev/null; then
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "Adding deb-src entries for Debian's source packages"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        | $sudo tee /etc/apt/sources.list.d/orva-deb-src.sources >/dev/null
    else
      grep -E '^deb [^#]*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
        | $sudo tee /etc/apt/sources.list.d/orva-deb-src.list >/dev/null
    fi
  fi
  $sudo apt-get update -q
  updated=1
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
[ -n "$updated" ] || $sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
