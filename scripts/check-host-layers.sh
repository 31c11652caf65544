#!/usr/bin/env bash
# Fails when a file of the host program includes across its layers. From the
# bottom: common/ (what every layer shares) includes only itself; options/
# adds common/; sources/, viewer/ and report/ each add common/ and options/
# and never include one another (the window never sees where units come
# from, nor a source the window); player/, the top, includes them all.
# report/ never reaches the client library: of Platform/ it may include only
# the library's plain data (a unit, the result codes, a stream's figures),
# which the summary and the written pictures read.
#   check-host-layers.sh [HOSTS_DIR]
set -euo pipefail
hosts=${1:-$(dirname "$0")/../hosts}
cd "$hosts"

allowed_hosts() {
  case $1 in
    common) echo "common" ;;
    options) echo "common options" ;;
    sources) echo "common options sources" ;;
    viewer) echo "common options viewer" ;;
    report) echo "common options report" ;;
    player) echo "common options sources viewer report player" ;;
    *) echo "" ;;
  esac
}
report_platform='Platform/MediaClient/(Stream|ResultCodes|StreamFigures)\.h'

status=0
files=$(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort)
for file in $files; do
  layer=${file%%/*}
  if [ "$layer" = "$file" ] || [ -z "$(allowed_hosts "$layer")" ]; then
    echo "hosts/$file: not in a layer's folder (common, options, sources, viewer, report, player)"
    status=1
    continue
  fi
  allowed=" $(allowed_hosts "$layer") "
  while IFS= read -r included; do
    case $included in
      hosts/*)
        target=${included#hosts/}
        target=${target%%/*}
        if [[ $allowed != *" $target "* ]]; then
          echo "hosts/$file includes $included: $layer/ may include only $(allowed_hosts "$layer")"
          status=1
        fi
        ;;
      Platform/*)
        if [ "$layer" = report ] && ! [[ $included =~ ^$report_platform$ ]]; then
          echo "hosts/$file includes $included: report/ does not reach the client library"
          status=1
        fi
        ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done
[ $status -eq 0 ] && echo "host layers ok: $(echo "$files" | wc -l) files"
exit $status
