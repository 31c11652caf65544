#!/usr/bin/env bash
# Fails when a Windows binary needs a DLL that is neither one of the
# project's own nor one that every Windows system has: the compiler's runtime
# and the decoder libraries are linked in statically, so nothing else may
# have to sit beside the binaries.
#   check-imports.sh BINARY...
set -euo pipefail
# imm32, version, winmm and setupapi: SDL2's window, keyboard and sound.
system='kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ws2_32|secur32|bcrypt|ntdll|msvcrt|ucrtbase|imm32|version|winmm|setupapi|api-ms-win-[a-z0-9-]+'
status=0
for binary in "$@"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ {print $3}')
  bad=$(echo "$imports" | grep -v -i -E "^(($system)\.dll|Orva[A-Za-z-]*\.dll)$" || true)
  if [ -n "$bad" ]; then
    echo "$(basename "$binary") needs DLLs a Windows system does not have: $bad"
    status=1
  fi
done
[ $status -eq 0 ] && echo "imports ok: $# binaries"
exit $status
