#!/usr/bin/env bash
# The arrows of the layering, over the include lines of the tree: each folder
# may include only the folders below it (docs/design.md), and only the
# platform layer, the driver's module attach, the host and the host contract
# test _WIN32. The build enforces the driver's layers by target; this script
# also covers the host's parts, which share one include root. It reads every
# file of the tree, tracked or not yet (scripts/tree-files.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the include prefixes it may use besides its own and the system's.
declare -A allowed=(
  [src/platform]="mbrtu/"
  [src/xml]="mbrtu/"
  [src/regmap]="mbrtu/ xml/"
  [src/rtu]="mbrtu/ platform/"
  [src/access]="mbrtu/ rtu/ regmap/"
  [src/driver]="mbrtu/ access/ regmap/ rtu/ platform/ xml/"
  [mapview]="mbrtu/ regmap/ xml/"
  [host/port]="mbrtu/ rtu/crc.h"
  [host/module]="mbrtu/ port/"
  [host/check]="mbrtu/ mapview/ module/ port/"
  [host/cli]="mbrtu/ mapview/ check/ module/ port/ rtu/crc.h"
  [sim]="mbrtu/ rtu/crc.h LOCAL"
)
declare -A own=(
  [src/platform]=platform/ [src/xml]=xml/ [src/regmap]=regmap/ [src/rtu]=rtu/ [src/access]=access/
  [src/driver]=driver/ [mapview]=mapview/ [host/port]=port/ [host/module]=module/ [host/check]=check/
  [host/cli]=cli/ [sim]=LOCAL
)

status=0
for folder in "${!allowed[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
    ok=0
    # A header beside the file, named without a folder, is the folder's own.
    [[ $header != */* && -f $(dirname "$file")/$header ]] && ok=1
    for prefix in ${own[$folder]} ${allowed[$folder]}; do
      if [ "$prefix" = LOCAL ]; then
        [[ $header != */* ]] && ok=1
      elif [[ $header == "$prefix"* ]]; then
        ok=1
      fi
    done
    if [ $ok = 0 ]; then
      echo "$file: includes \"$header\", which $folder/ may not use" >&2
      status=1
    fi
  done < <(bash scripts/tree-files.sh "$folder/*.cpp" "$folder/*.h" | xargs -r -d '\n' grep -H '^#include "' || true)
done

while IFS= read -r file; do
  case $file in
  src/platform/* | src/driver/* | host/* | include/mbrtu/host.h) ;;
  *)
    echo "$file: tests _WIN32 outside the platform layer, the module attach and the host" >&2
    status=1
    ;;
  esac
done < <(bash scripts/tree-files.sh 'src/*' 'mapview/*' 'sim/*' 'include/*' | xargs -r -d '\n' grep -l '_WIN32' || true)

if [ $status = 0 ]; then
  echo "includes: the layering holds"
fi
exit $status
