#!/usr/bin/env bash
# Runs the tests of a Windows cross build under wine: scripts/wine-ctest.sh
# BUILD_DIR [ctest arguments]. The wine prefix lives in the build folder.
# One wineserver stays up for the whole run, so that each test program starts
# at once instead of waiting for wine's background services.
set -euo pipefail
build=$(cd "$1" && pwd)
shift

export WINEPREFIX="$build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all,err+module   # quiet, but still names a missing DLL
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser engine set-up
mkdir -p "$WINEPREFIX"

wineserver -p || true   # already up for this prefix: that one serves
trap 'wineserver -k || true' EXIT
wine wineboot -i >/dev/null 2>&1 || true

# A failed test gets one more try: a wine process that fails to start
# (seen once, under load, as a test "failing" in 10 ms) is no test failure.
# A test that fails for real fails twice.
ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 "$@"
