#!/usr/bin/env bash
# Runs the tests of a Windows cross build under wine: scripts/wine-ctest.sh
# BUILD_DIR [ctest arguments]. The wine prefix lives in the build folder.
# One wineserver stays up for the whole run, so that each test program starts
# at once instead of waiting for wine's background services.
# Wine's desktop process (explorer.exe, started by wineboot) needs a display
# of its own, or no program of the prefix can open a window: it gets an Xvfb
# for the run, of the window tests' screen size (programs place their windows
# on the desktop's screen). The tests get no DISPLAY: a test that opens a
# window starts its own Xvfb, and the programs of the others run with none.
set -euo pipefail
build=$(cd "$1" && pwd)
shift

export WINEPREFIX="$build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all,err+module   # quiet, but still names a missing DLL
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser engine set-up
mkdir -p "$WINEPREFIX"

# A prefix is made, and closed, before any test runs: in the session that
# made it, a program's sockets got nothing of the camera server's streams
# once they had been opened (every RTSP test failed, seen on two cores),
# while a prefix made earlier serves them at once. A wineserver of its own
# makes the prefix and ends with the last of its processes, writing the
# registry.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi

desktop=()
xvfb=""
display_file=$(mktemp)
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 300); do [ -s "$display_file" ] && break; sleep 0.1; done
  if [ -s "$display_file" ]; then
    desktop=(DISPLAY=":$(head -1 "$display_file")")
  else
    echo "wine-ctest.sh: Xvfb did not start in 30 s; the window tests will find no display" >&2
  fi
fi
# One wine session: a persistent wineserver and wine's desktop on the Xvfb.
start_session() {
  wineserver -p || true   # already up for this prefix: that one serves
  env "${desktop[@]}" wine wineboot -i >/dev/null 2>&1 || true
}
end_session() {
  wineserver -k || true
  wineserver -w || true
}
trap 'end_session; [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -f "$display_file"' EXIT
unset DISPLAY

# A failed test gets one more try: a wine process that fails to start
# (seen once, under load, as a test "failing" in 10 ms) is no test failure.
# A test that fails for real fails twice.
#
# The tests that play the loopback cameras (label "camera") get a session of
# their own, after the others: late in a session that had run the other
# six hundred test programs, on two cores, the player opened a camera and
# then received none of its packets (the last camera test of the run failed
# every time; run first in a session, the same tests pass).
status=0
start_session
ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 -LE '^camera$' "$@" || status=$?
end_session
start_session
ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 -L '^camera$' "$@" || status=$?
exit $status
