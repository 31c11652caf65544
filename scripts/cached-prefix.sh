# Keeps a built install prefix in a cache outside the build folder, so that
# the second build of the same sources on this machine costs nothing. Sourced:
#   source scripts/cached-prefix.sh
#   cached_prefix NAME PREFIX KEY COMMAND [ARG...]
# KEY is the text that names what is built (source versions, the checksum of
# the building script, the compiler); the entry is
#   ${XDG_CACHE_HOME:-$HOME/.cache}/orva/NAME/<hash of KEY>
# and PREFIX becomes a symbolic link to it. Without a complete entry, the
# build runs as `COMMAND [ARG...] OUT WORK`: it installs into OUT, which is
# then moved into place (so nothing in OUT may name OUT), and keeps its
# sources and logs in WORK. It runs in a process group of its own, ended
# whole when this shell is interrupted or terminated. Runs of the same KEY take turns (the second waits for the first and
# uses its entry). An entry appears by one rename once BUILD has succeeded, so
# a build that failed or was killed is never used; its folder stays, with its
# logs, until the next run of the same KEY removes it. Entries (and such
# folders) unused for 30 days are removed.

cached_prefix_complete() {
  [ -f "$1/.cache-key" ] && [ "$(cat "$1/.cache-key")" = "$2" ]
}

cached_prefix() {
  local name=$1 prefix=$2 key=$3
  shift 3
  local root=${XDG_CACHE_HOME:-$HOME/.cache}/orva/$name
  local id
  id=$(printf '%s\n' "$key" | sha256sum | cut -c1-16)
  local entry=$root/$id partial=$root/$id.partial
  mkdir -p "$root"
  if ! cached_prefix_complete "$entry" "$key"; then
    local lock
    exec {lock}>"$root/$id.lock"
    if ! flock -n "$lock"; then
      echo "Waiting for another build of the same $name into $entry"
      flock "$lock"
    fi
    if ! cached_prefix_complete "$entry" "$key"; then
      # Under the lock, whatever is there for this KEY is left by a run that
      # died or failed.
      rm -rf "$partial" "$entry"
      mkdir -p "$partial/out" "$partial/work"
      local pid rc=0
      setsid "$@" "$partial/out" "$partial/work" &
      pid=$!
      trap 'kill -TERM -- -'"$pid"' 2>/dev/null; exit 130' INT TERM
      wait "$pid" || rc=$?
      trap - INT TERM
      if [ $rc -ne 0 ]; then
        exec {lock}>&-
        echo "The build of $name failed; what it left is in $partial" >&2
        return 1
      fi
      printf '%s\n' "$key" >"$partial/out/.cache-key"
      mv -T "$partial/out" "$entry"
      rm -rf "$partial"
    fi
    exec {lock}>&-
  else
    echo "$name: built before, taken from $entry"
  fi
  touch "$entry"
  if [ -e "$prefix" ] && [ ! -L "$prefix" ]; then rm -rf "$prefix"; fi
  mkdir -p "$(dirname "$prefix")"
  ln -sfn "$entry" "$prefix"
  find "$root" -mindepth 1 -maxdepth 1 -type d \( -regex '.*/[0-9a-f]*' -o -name '*.partial' \) \
    -mtime +30 ! -path "$entry" -exec rm -rf {} +
}
