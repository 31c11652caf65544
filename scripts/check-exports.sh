#!/usr/bin/env bash
# Fails when the client library's dynamic symbol table holds anything but its
# public surface: the exported classes, the descriptor records and the factory.
set -euo pipefail
lib="$1"
public='Orva::(MediaClient|LiveMediaClient|LiveMediaClientObserver|AvSyncObserver|VideoDesc|VideoEncDesc|VideoRawDesc|AudioDesc|AudioEncDesc|AudioRawDesc)\b|Orva::CreateLiveMediaClient\('
bad=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBVWRu]$/ {print $3}' | c++filt \
  | grep -v -E "^(typeinfo for |typeinfo name for |vtable for )?($public)" \
  | grep -v -E '^(_init|_fini|__bss_start|_edata|_end)$' || true)
if [ -n "$bad" ]; then
  echo "Symbols outside the public surface:"
  echo "$bad"
  exit 1
fi
echo "exported surface ok: $(nm -D --defined-only "$lib" | wc -l) symbols"
