#!/usr/bin/env bash
# The Windows C DLL's files for MSVC hosts agree with the interface: the .def
# file's exports, the DLL's export table and the MSVC import library's
# symbols are each exactly the functions the headers declare (orva_client.h
# and the headers it includes, all of them named).
#   check-def.sh DEF IMPORT_LIB DLL HEADER...
set -euo pipefail
def=$1 implib=$2 dll=$3
shift 3
headers=("$@")
objdump=x86_64-w64-mingw32-objdump
nm=x86_64-w64-mingw32-nm

# ORVA_C_API TYPE NAME(...): the declared functions, one a line.
declared=$(cat "${headers[@]}" | grep -v '^#' | tr '\n' ' ' | grep -oE 'ORVA_C_API [^;(]*\(' |
  sed -E 's/\($//; s/.*[ *]//' | sort -u)
in_def=$(awk '/^EXPORTS/ {on = 1; next} on && NF {print $1}' "$def" | sort -u)
in_dll=$($objdump -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  awk '$1 ~ /^\[/ {print $NF}' | grep -v '^Table$' | sort -u)
in_lib=$($nm "$implib" | awk '$3 ~ /^__imp_/ {sub(/^__imp_/, "", $3); print $3}' | sort -u)

status=0
compare() {
  if [ "$declared" != "$2" ]; then
    echo "$1 differs from the functions the C headers declare:"
    diff <(echo "$declared") <(echo "$2") | sed -n 's/^[<>]/  &/p' || true
    status=1
  fi
}
[ -n "$declared" ] || { echo "no ORVA_C_API function found in ${headers[*]}"; exit 1; }
compare "$(basename "$def")" "$in_def"
compare "the export table of $(basename "$dll")" "$in_dll"
compare "$(basename "$implib")" "$in_lib"
[ $status -eq 0 ] && echo "def file, DLL and import library ok: $(echo "$declared" | wc -l) functions"
exit $status
