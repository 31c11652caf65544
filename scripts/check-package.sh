#!/usr/bin/env bash
# The package as another project takes it: installs a build tree into a
# scratch prefix, then builds and runs the example hosts against what was
# installed, as their own CMake projects (find_package), with pkg-config and,
# for the Python example, with the installed module.
#   scripts/check-package.sh BUILD_DIR            a Linux build
#   scripts/check-package.sh BUILD_DIR windows    a Windows cross build; the
#                                                 C host runs under wine
# ctest runs it in both builds (tests/package). Everything goes to
# BUILD_DIR/package-check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mode="${2:-linux}"
work="$build/package-check"
prefix="$work/prefix"
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "package check: $*" >&2
  exit 1
}
step() { echo "== $*"; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
config="$prefix/lib/cmake/OrvaLiveMediaClient"
[ -f "$config/OrvaLiveMediaClientConfig.cmake" ] || fail "no package configuration file"
[ -f "$config/OrvaLiveMediaClientConfigVersion.cmake" ] || fail "no package version file"
version=$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/orva-live-media-client.pc")
major=${version%%.*}
[ -n "$version" ] || fail "no version in the pkg-config file"
grep -q "PACKAGE_VERSION \"$version\"" "$config/OrvaLiveMediaClientConfigVersion.cmake" ||
  fail "the package version is not $version"

step "public headers only"
headers="$prefix/include/orva"
[ -f "$headers/plugins/FFmpegDecoder/CodecIds.h" ] || fail "CodecIds.h is not installed"
for header in orva_client.h orva_common.h orva_unit.h; do
  [ -f "$headers/Platform/MediaClientC/$header" ] || fail "$header is not installed"
done
if find "$headers" -path '*Win32*' -o -path '*/Impl/*' | grep -q .; then
  fail "private headers installed: $(find "$headers" -path '*Win32*' -o -path '*/Impl/*')"
fi

# Test clips: 25 pictures of H.264, in mp4 and as a raw Annex B stream; and
# the same with B-frames, whose last pictures the decoder holds until the host
# ends the stream.
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 25 \
  -c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p "$work/clip.mp4"
ffmpeg -loglevel error -y -i "$work/clip.mp4" -c copy -bsf:v h264_mp4toannexb -f h264 \
  "$work/clip.h264"
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 25 \
  -c:v libx264 -g 10 -bf 2 -pix_fmt yuv420p "$work/bframes.mp4"
ffmpeg -loglevel error -y -i "$work/bframes.mp4" -c copy -bsf:v h264_mp4toannexb -f h264 \
  "$work/bframes.h264"

if [ "$mode" = windows ]; then
  step "version resources"
  for dll in "$prefix"/bin/*.dll "$prefix"/bin/plugins/*.dll; do
    [ -f "$dll" ] || continue
    strings -el "$dll" | grep -qx "$version" || fail "$(basename "$dll") has no version resource"
  done

  step "files for MSVC hosts"
  for f in Orva-Platform-LiveMediaClient-C.def Orva-Platform-LiveMediaClient-C.lib; do
    [ -f "$prefix/lib/$f" ] || fail "$f is not installed"
  done

  step "C host: find_package, cross-built, under wine"
  cmake -S "$root/examples/c-host" -B "$work/c-host" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DOrvaLiveMediaClient_DIR="$config" >"$work/c-host.log"
  cmake --build "$work/c-host" >>"$work/c-host.log"
  # With the FFmpeg plug-in in the package the host must decode every
  # picture; without it, it must still run through every call.
  expected=0
  if [ -f "$prefix/bin/plugins/OrvaFFmpegDecoder.dll" ]; then expected=25; fi
  WINEPATH="Z:$prefix/bin" WINEDEBUG="${WINEDEBUG:--all}" \
    wine "$work/c-host/orva-c-host.exe" "Z:$work/clip.h264" $expected \
    "Z:$prefix/bin/plugins" || fail "the C host under wine"

  step "plug-in: find_package, Orva::PluginSdk, cross-built, under wine"
  cmake -S "$root/examples/gray-plugin" -B "$work/gray-plugin" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DOrvaLiveMediaClient_DIR="$config" >"$work/gray-plugin.log"
  cmake --build "$work/gray-plugin" >>"$work/gray-plugin.log"
  "$root/scripts/check-exports.sh" --plugin "$work/gray-plugin/OrvaGrayDecoder.dll" ||
    fail "the gray plug-in exports more than its entry point"
  mkdir -p "$work/gray-plugins"
  cp "$work/gray-plugin/OrvaGrayDecoder.dll" "$work/gray-plugins/"
  WINEPATH="Z:$prefix/bin" WINEDEBUG="${WINEDEBUG:--all}" \
    wine "$work/c-host/orva-c-host.exe" "Z:$work/clip.h264" 25 "Z:$work/gray-plugins" \
    6A7E0000-0001-4000-8000-000000000001 320 240 || fail "the C host with the gray plug-in under wine"
  echo "package check ok (windows, $version)"
  exit 0
fi

step "headers compile alone"
for header in $(cd "$headers" && find . -name '*.h' | sort); do
  echo "#include \"${header#./}\"" >"$work/header.cpp"
  c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$headers" "$work/header.cpp" ||
    fail "$header does not compile alone"
done
for header in orva_client.h orva_common.h orva_unit.h; do
  echo "#include \"Platform/MediaClientC/$header\"" >"$work/header.c"
  cc -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$headers" "$work/header.c" ||
    fail "$header is not C99"
done

step "versioned libraries"
for lib in Orva-Bases Orva-Platform-Common Orva-Platform-LiveMediaClient \
  Orva-Platform-LiveMediaClient-C; do
  file="$prefix/lib/lib$lib.so.$version"
  [ -f "$file" ] || fail "no $file"
  soname=$(objdump -p "$file" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "lib$lib.so.$major" ] || fail "$lib has SONAME '$soname'"
done

step "C++ host: find_package"
cmake -S "$root/examples/cpp-host" -B "$work/cpp-host" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cpp-host.log"
cmake --build "$work/cpp-host" >>"$work/cpp-host.log"
"$work/cpp-host/orva-cpp-host" "$work/bframes.mp4" 25 || fail "the C++ host"

step "C host: find_package"
cmake -S "$root/examples/c-host" -B "$work/c-host" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/c-host.log"
cmake --build "$work/c-host" >>"$work/c-host.log"
"$work/c-host/orva-c-host" "$work/bframes.h264" 25 || fail "the C host"

step "C host: pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
plugins=$(pkg-config --variable=plugindir orva-live-media-client-c)
# shellcheck disable=SC2046
cc -std=c99 -o "$work/orva-c-host-pc" "$root/examples/c-host/main.c" \
  -DORVA_PLUGIN_DIR="\"$plugins\"" $(pkg-config --cflags --libs orva-live-media-client-c) \
  -Wl,-rpath,"$(pkg-config --variable=libdir orva-live-media-client-c)"
"$work/orva-c-host-pc" "$work/bframes.h264" 25 || fail "the C host built with pkg-config"

# The host guide's worked example, as printed, built with pkg-config and the
# rpath the guide gives, its ReceiveAccessUnit reading a file's access units
# (cut by orva.annexb): fed as fast as it reads, every picture comes out.
step "the host guide's worked example"
awk '/^## Worked example/ {on = 1} on && /^```cpp$/ {code = 1; next}
     code && /^```$/ {exit} code {print}' "$root/docs/host-guide.md" >"$work/worked.cpp"
grep -q ReceiveAccessUnit "$work/worked.cpp" || fail "no worked example in the host guide"
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x96:rate=25 -frames:v 100 \
  -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -f h264 "$work/worked.h264"
PYTHONPATH="$prefix/lib/orva/python" /usr/bin/python3 - "$work/worked.h264" "$work/worked.units" <<'PY'
import struct, sys
from orva.annexb import read_file
with open(sys.argv[2], "wb") as out:
    for n, (unit, key) in enumerate(read_file(sys.argv[1])):
        out.write(struct.pack("<IBq", len(unit), key, 40 * (n + 1)) + unit)
PY
cat >>"$work/worked.cpp" <<'CPP'

// The guide's network code, for the check: the units of a file.
#include <fstream>
#include <vector>
bool ReceiveAccessUnit(const uint8_t** data, uint32_t* size, bool* key, int64_t* timeMs) {
  static std::ifstream in(std::getenv("WORKED_UNITS"), std::ios::binary);
  static std::vector<uint8_t> unit;
  unsigned char head[13];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  std::memcpy(size, head, 4);
  *key = head[4] != 0;
  std::memcpy(timeMs, head + 5, 8);
  unit.resize(*size);
  in.read(reinterpret_cast<char*>(unit.data()), *size);
  *data = unit.data();
  return bool(in);
}
CPP
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/worked" "$work/worked.cpp" -DORVA_PLUGIN_DIR="\"$plugins\"" \
  $(pkg-config --cflags --libs orva-live-media-client) \
  -Wl,-rpath,"$(pkg-config --variable=libdir orva-live-media-client)" >"$work/worked.log" 2>&1 ||
  { cat "$work/worked.log"; fail "the worked example does not build"; }
got=$(WORKED_UNITS="$work/worked.units" "$work/worked")
[ "$got" = "100 pictures" ] || fail "the worked example delivered $got of 100"

step "Python: the installed module"
PYTHONPATH="$prefix/lib/orva/python" ORVA_LIBRARY='' ORVA_PLUGIN_DIR='' /usr/bin/python3 \
  "$root/examples/python-host/decode_h264.py" "$work/clip.h264" --expect 25 ||
  fail "the Python example over the installed module"

if [ "$mode" != windows ]; then
  # pip installs the module from the source tree into a fresh virtual
  # environment (Debian's setuptools: no package index needed); the installed
  # module finds the C library on the loader's path and the plug-ins beside
  # it, with no _location of the build's, and passes the module's tests.
  step "Python: pip install of the source tree"
  venv="$work/venv"
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  # setuptools builds inside the folder it installs from: nothing of an
  # earlier build is taken, and nothing is left behind.
  rm -rf "$root/python/build" "$root/python/orva.egg-info"
  "$venv/bin/python" -m pip install -q --no-build-isolation --no-index "$root/python" \
    >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install"; }
  rm -rf "$root/python/build" "$root/python/orva.egg-info"
  [ -f "$venv"/lib/python3*/site-packages/orva/py.typed ] || fail "py.typed is not installed"
  (cd "$root/tests/python" &&
    env -u PYTHONPATH -u ORVA_LIBRARY -u ORVA_PLUGIN_DIR LD_LIBRARY_PATH="$prefix/lib" \
      ORVA_TEST_WORK="$work/python" ORVA_TEST_EXAMPLE="$root/examples/python-host/decode_h264.py" \
      ORVA_TEST_PLAY_FILE="$root/examples/python-host/play_file.py" \
      "$venv/bin/python" -m unittest -q test_orva test_av test_docs) >"$work/pip-tests.log" 2>&1 ||
    { tail -30 "$work/pip-tests.log"; fail "the pip-installed module's tests"; }
  got=$(cd "$work" && LD_LIBRARY_PATH="$prefix/lib" "$venv/bin/python" -c \
    'import orva, importlib.metadata as m; print(orva.__version__, m.version("orva"))')
  [ "$got" = "$version $version" ] || fail "the module's version is $got, not $version"
fi

step "plug-in: find_package, Orva::PluginSdk"
cmake -S "$root/examples/gray-plugin" -B "$work/gray-plugin" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/gray-plugin.log"
cmake --build "$work/gray-plugin" >>"$work/gray-plugin.log"
"$root/scripts/check-exports.sh" --plugin "$work/gray-plugin/libOrvaGrayDecoder.so" ||
  fail "the gray plug-in exports more than its entry point"
# Loaded from a folder of its own, it paints the clip's 25 pictures gray.
mkdir -p "$work/gray-plugins"
cp "$work/gray-plugin/libOrvaGrayDecoder.so" "$work/gray-plugins/"
"$work/c-host/orva-c-host" "$work/clip.h264" 25 "$work/gray-plugins" \
  6A7E0000-0001-4000-8000-000000000001 320 240 || fail "the C host with the gray plug-in"

step "add_subdirectory of the source tree"
mkdir -p "$work/outer"
cat >"$work/outer/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(Outer LANGUAGES C CXX)
add_subdirectory("$root" orva)
add_executable(outer-host "$root/examples/cpp-host/main.cpp")
target_link_libraries(outer-host PRIVATE Orva::LiveMediaClient)
add_executable(outer-c-host "$root/examples/c-host/main.c")
target_link_libraries(outer-c-host PRIVATE Orva::LiveMediaClientC)
EOF
cmake -S "$work/outer" -B "$work/outer/build" >"$work/outer.log" 2>&1 ||
  { tail -20 "$work/outer.log"; fail "add_subdirectory"; }

echo "package check ok ($version)"
