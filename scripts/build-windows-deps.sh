#!/usr/bin/env bash
# Cross-builds the decoder libraries of the Windows build from Debian's
# source packages, as static libraries for x86_64-w64-mingw32:
#   FFmpeg (only the parts the FFmpeg plug-in, the host program and the tests
#   use: decoders, parsers, demuxers, the RTSP client over TCP and UDP, the
#   scene's encoders, the dump and recording muxers), x264 and x265 (the host
#   program's scene encoders), libjpeg-turbo, libyuv and SDL2 (the host
#   program's window and sound).
# Usage: build-windows-deps.sh PREFIX [JOBS]. PREFIX becomes a link to the
# built libraries, headers and pkg-config files, which are kept in this
# machine's cache (scripts/cached-prefix.sh) under the source versions, this
# script's and the cross toolchain's checksums and the compiler's version: a
# second build of the same, from any clone, takes them from there. FFmpeg is
# taken at the version of the Linux build's libavcodec-dev when that is
# installed, so both decode alike.
set -euo pipefail

# build-windows-deps.sh --build JOBS OUT WORK: the build itself, which the
# cache runs when it has no such entry.
if [ "${1:-}" = --build ]; then
  jobs=$2
else
  target=$1
  jobs=${2:-$(nproc)}
fi
triple=x86_64-w64-mingw32
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../cmake/mingw-w64-x86_64.cmake
source "$here/cached-prefix.sh"

# source package, and the binary package whose installed version it follows
packages=(
  "ffmpeg libavcodec-dev"
  "x264 libx264-dev"
  "x265 libx265-dev"
  "libjpeg-turbo libturbojpeg0-dev"
  "libyuv libyuv-dev"
  "libsdl2 libsdl2-dev"
)

# The source versions apt would fetch: SOURCE=VERSION, one a line.
wanted=()
for p in "${packages[@]}"; do
  read -r name binary <<<"$p"
  spec=$name
  installed=$(dpkg-query -W -f='${db:Status-Abbrev}|${source:Version}' "$binary" 2>/dev/null || true)
  if [[ $installed == ii* ]]; then spec="$name=${installed#*|}"; fi
  dsc=$(apt-get source -qq --print-uris "$spec" | awk '$2 ~ /\.dsc$/ {print $2}')
  if [ -z "$dsc" ]; then
    echo "apt has no source package for $spec (is a deb-src entry set up? see scripts/install-deps.sh)" >&2
    exit 1
  fi
  wanted+=("$spec ${dsc%.dsc}")
done
key=$(printf '%s\n' "${wanted[@]}" \
  "script $(md5sum "$0" | cut -d' ' -f1)" "toolchain $(md5sum "$toolchain" | cut -d' ' -f1)" \
  "compiler $(dpkg-query -W -f='${Version} ' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev 2>/dev/null)")

dir_of() { find "$src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1; }
log() { echo "$src/$1.log"; }

build_x264() {
  cd "$(dir_of x264)"
  ./configure --host=$triple --cross-prefix=$triple- --prefix="$prefix" \
    --enable-static --disable-cli --disable-opencl --bit-depth=8 --chroma-format=420 \
    --disable-avs --disable-swscale --disable-lavf --disable-ffms --disable-gpac --disable-lsmash
  make -j "$jobs"
  make install
}

# Without its assembly: x265 only encodes the host program's small scene
# camera, and its assembly would take three of the build's minutes on 2 cores.
build_x265() {
  cmake -S "$(dir_of x265)/source" -B "$src/build-x265" "${cmake_cross[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_CLI=OFF -DENABLE_ASSEMBLY=OFF -DENABLE_HDR10_PLUS=OFF
  cmake --build "$src/build-x265" -j "$jobs"
  cmake --install "$src/build-x265"
}

build_libjpeg_turbo() {
  cmake -S "$(dir_of libjpeg-turbo)" -B "$src/build-libjpeg-turbo" "${cmake_cross[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DREQUIRE_SIMD=ON \
    -DCMAKE_ASM_NASM_COMPILER=nasm
  cmake --build "$src/build-libjpeg-turbo" -j "$jobs" --target turbojpeg-static
  cp "$src/build-libjpeg-turbo/libturbojpeg.a" "$prefix/lib/"
  cp "$(dir_of libjpeg-turbo)/turbojpeg.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/libturbojpeg.pc" <<EOF
prefix=$prefix
Name: libturbojpeg
Description: TurboJPEG API of libjpeg-turbo
Version: $(printf '%s\n' "${wanted[@]}" | awk -F'[= ]' '/^libjpeg-turbo/ {print $2}')
Libs: -L\${prefix}/lib -lturbojpeg
Cflags: -I\${prefix}/include
EOF
}

build_libyuv() {
  cmake -S "$(dir_of libyuv)" -B "$src/build-libyuv" "${cmake_cross[@]}" \
    -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON
  cmake --build "$src/build-libyuv" -j "$jobs" --target yuv
  cp "$src/build-libyuv/libyuv.a" "$prefix/lib/"
  cp -r "$(dir_of libyuv)/include/." "$prefix/include/"
}

# Video and audio with their renderers and drivers; no joystick, haptic or
# sensor input, which the player does not read. The player is a console
# program that starts SDL itself: it links SDL2 alone, not SDL2main.
build_libsdl2() {
  cmake -S "$(dir_of libsdl2)" -B "$src/build-libsdl2" "${cmake_cross[@]}" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF \
    -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_VULKAN=OFF
  cmake --build "$src/build-libsdl2" -j "$jobs"
  cmake --install "$src/build-libsdl2"
  # sdl2-config names the build folder; pkg-config and CMake serve instead.
  rm -rf "$prefix/bin/sdl2-config" "$prefix/share/aclocal"
}

build_ffmpeg() {
  mkdir -p "$src/build-ffmpeg"
  cd "$src/build-ffmpeg"
  "$(dir_of ffmpeg)/configure" --prefix="$prefix" \
    --target-os=mingw32 --arch=x86_64 --enable-cross-compile --cross-prefix=$triple- \
    --pkg-config=pkg-config --pkg-config-flags=--static \
    --disable-everything --disable-programs --disable-doc --enable-network --disable-autodetect \
    --disable-debug --enable-static --disable-shared --enable-w32threads --enable-gpl \
    --disable-avdevice --disable-avfilter --disable-postproc \
    --enable-swscale --enable-swresample --enable-zlib --enable-libx264 --enable-libx265 \
    --enable-protocol=file,tcp,udp,rtp \
    --enable-decoder=h264,hevc,mjpeg,mpeg4,aac,opus,mp3,mp3float,pcm_mulaw,pcm_alaw \
    --enable-decoder=pcm_u8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s32le,pcm_f32le,pcm_f64le \
    --enable-encoder=libx264,libx265,mjpeg,mpeg4,aac,pcm_mulaw,png,wrapped_avframe \
    --enable-muxer=yuv4mpegpipe,wav,matroska,mp4 \
    --enable-parser=h264,hevc,mjpeg,mpeg4video,mpegvideo,aac,opus,mpegaudio \
    --enable-demuxer=mov,matroska,mpegts,avi,h264,hevc,aac,wav,m4v,mjpeg,pcm_mulaw,pcm_alaw \
    --enable-demuxer=mp3,ogg,mpegps,mpegvideo,rtsp,rtp,sdp \
    --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb,dump_extradata
  make -j "$jobs"
  make install
}

run() {
  local name=$1 began=$SECONDS rc=0
  # In the background, so that the build's own steps stop at their first
  # failure (set -e holds there, not in a function on the left of ||).
  "build_${name//-/_}" >"$(log "$name")" 2>&1 &
  wait $! || rc=$?
  [ $rc -eq 0 ] || {
    tail -40 "$(log "$name")" >&2
    echo "$name failed; its log: $(log "$name")" >&2
    return 1
  }
  echo "  $name: $((SECONDS - began)) s"
}
# Builds everything into $1, with the sources in $2: x264 and x265 first
# (FFmpeg's configure links against them), beside the JPEG, YUV and SDL2
# libraries; then FFmpeg. The pkg-config files then name their folder
# relative to themselves, so the prefix can move into the cache.
build_all() {
  prefix=$1 src=$2
  echo "Building the Windows decoder libraries ($jobs jobs)"
  local start=$SECONDS
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  cd "$src"
  for w in "${wanted[@]}"; do
    read -r spec _ <<<"$w"
    apt-get source -qq "$spec" >/dev/null 2>"$src/apt-get-source.log" || {
      cat "$src/apt-get-source.log" >&2
      return 1
    }
  done
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
  export PKG_CONFIG_PATH=
  cmake_cross=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib)
  local pids=() p
  for name in x264 x265 libjpeg-turbo libyuv libsdl2; do
    run $name &
    pids+=($!)
  done
  local failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  [ $failed -eq 0 ]
  run ffmpeg
  for p in "$prefix"/lib/pkgconfig/*.pc; do
    sed -i -e "s|^prefix=$prefix\$|prefix=\${pcfiledir}/../..|" -e "s|$prefix|\${prefix}|g" "$p"
  done
  if grep -rlI -F "$prefix" "$prefix"; then
    echo "these files name the folder they were built in, and cannot move" >&2
    return 1
  fi
  echo "Windows decoder libraries built in $((SECONDS - start)) s"
}

if [ "${1:-}" = --build ]; then
  build_all "$3" "$4"
else
  cached_prefix windows-deps "$target" "$key" "$here/$(basename "$0")" --build "$jobs"
fi
