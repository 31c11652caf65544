#!/usr/bin/env bash
# The cache of built prefixes (scripts/cached-prefix.sh), with a build that
# writes one file and counts its runs:
#   a second run of the same key builds nothing and links the same entry;
#   another key builds anew;
#   a failed build publishes nothing and the next run builds;
#   a run terminated mid-build ends its build and publishes nothing;
#   two runs at once build once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/cached-prefix.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache
runs=$work/runs

# fake_build MODE OUT WORK: MODE ok, fail, or slow (waits for $work/go).
fake_build() {
  echo x >>"$runs"
  case $1 in
    fail) return 1 ;;
    slow) while [ ! -e "$work/go" ]; do sleep 0.05; done ;;
  esac
  echo built >"$2/lib.a"
  echo "$3" >"$2/work-was"
}
export -f fake_build
export work runs

fail() { echo "FAILED: $*" >&2; exit 1; }
count() { [ -f "$runs" ] && wc -l <"$runs" || echo 0; }
expect_runs() { [ "$(count)" -eq "$1" ] || fail "$2: $(count) builds, expected $1"; }
entries() { find "$XDG_CACHE_HOME/orva/t" -mindepth 1 -maxdepth 1 -type d ! -name '*.partial' | wc -l; }

cached_prefix t "$work/a/deps" "key 1" bash -c 'fake_build ok "$@"' _ >/dev/null
expect_runs 1 "first run"
[ "$(cat "$work/a/deps/lib.a")" = built ] || fail "the prefix does not hold the build"
cached_prefix t "$work/b/deps" "key 1" bash -c 'fake_build ok "$@"' _ >/dev/null
expect_runs 1 "same key from another folder"
[ "$(readlink "$work/a/deps")" = "$(readlink "$work/b/deps")" ] || fail "two entries for one key"
cached_prefix t "$work/b/deps" "key 2" bash -c 'fake_build ok "$@"' _ >/dev/null
expect_runs 2 "another key"
[ "$(readlink "$work/a/deps")" != "$(readlink "$work/b/deps")" ] || fail "one entry for two keys"

# A folder built before the cache existed is replaced by the link.
mkdir -p "$work/c/deps" && echo old >"$work/c/deps/lib.a"
if cached_prefix t "$work/c/deps" "key 3" bash -c 'fake_build fail "$@"' _ 2>/dev/null; then
  fail "a failed build succeeded"
fi
expect_runs 3 "failing build"
[ "$(entries)" -eq 2 ] || fail "a failed build left an entry"
cached_prefix t "$work/c/deps" "key 3" bash -c 'fake_build ok "$@"' _ >/dev/null
expect_runs 4 "after a failure"
[ -L "$work/c/deps" ] && [ "$(cat "$work/c/deps/lib.a")" = built ] || fail "not linked after a failure"

# Terminated while building: the build's process group ends with it.
(cached_prefix t "$work/d/deps" "key 4" bash -c 'fake_build slow "$@"' _ >/dev/null) &
victim=$!
while [ "$(count)" -lt 5 ]; do sleep 0.05; done
kill -TERM $victim
wait $victim || true
sleep 0.3
pgrep -f "fake_build slow.*$work" >/dev/null && fail "the build went on after its run was terminated"
[ ! -e "$work/d/deps" ] && [ "$(entries)" -eq 3 ] || fail "a terminated build was published"

# Two at once: the second waits and takes the first one's entry.
(cached_prefix t "$work/e/deps" "key 4" bash -c 'fake_build slow "$@"' _ >/dev/null) &
first=$!
while [ "$(count)" -lt 6 ]; do sleep 0.05; done
(cached_prefix t "$work/f/deps" "key 4" bash -c 'fake_build slow "$@"' _ >/dev/null) &
second=$!
sleep 0.3
touch "$work/go"
wait $first && wait $second || fail "a concurrent run failed"
expect_runs 6 "two runs at once"
[ "$(cat "$work/f/deps/lib.a")" = built ] || fail "the waiting run has no prefix"
echo "1 passed, 0 failed"
