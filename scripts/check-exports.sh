#!/usr/bin/env bash
# Fails when a library's dynamic symbol table (a Windows DLL: its export
# table) holds anything but its public surface:
#   check-exports.sh LIB               the client library: the exported classes,
#                                      the descriptor records and the factory
#   check-exports.sh LIB c             the C interface library: its orva_* functions
#   check-exports.sh --plugin MODULE   a plug-in module: its entry point alone
set -euo pipefail
mode=library
if [ "$1" = --plugin ]; then
  mode=plugin
  shift
fi
lib="$1"
kind="${2:-cpp}"
public='Orva::(MediaClient|LiveMediaClient|LiveMediaClientObserver|AvSyncObserver|VideoDesc|VideoEncDesc|VideoRawDesc|AudioDesc|AudioEncDesc|AudioRawDesc)\b|Orva::CreateLiveMediaClient\('
if [ "$kind" = c ]; then
  public='orva_[a-z0-9_]+$'
fi

exported() {
  case "$lib" in
    *.dll)
      x86_64-w64-mingw32-objdump -p "$lib" \
        | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' \
        | awk '$1 == "[" || $1 ~ /^\[/ {print $NF}' | grep -v '^Table$' ;;
    *)
      nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBVWRu]$/ {print $3}' ;;
  esac
}

symbols=$(exported)
if [ $mode = plugin ]; then
  if [ "$symbols" != OrvaPluginModule ]; then
    echo "The plug-in must export OrvaPluginModule and nothing else; it exports:"
    echo "$symbols"
    exit 1
  fi
  echo "plug-in exports ok: OrvaPluginModule"
  exit 0
fi
bad=$(echo "$symbols" | c++filt \
  | grep -v -E "^(typeinfo for |typeinfo name for |vtable for )?($public)" \
  | grep -v -E '^(_init|_fini|__bss_start|_edata|_end)$' || true)
if [ -n "$bad" ]; then
  echo "Symbols outside the public surface:"
  echo "$bad"
  exit 1
fi
echo "exported surface ok: $(echo "$symbols" | wc -l) symbols"
