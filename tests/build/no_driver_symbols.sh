#!/usr/bin/env bash
# Fails when the executable defines any of the driver's conversion, lookup,
# merge or transfer functions: a tool gets those from the module it loads.
set -euo pipefail
nm_tool=$1
image=$2
symbols=$("$nm_tool" -C "$image")
if [ -z "$symbols" ]; then
  echo "no symbols in $image" >&2
  exit 1
fi
found=$(grep -E ' (MB_ConvertAddr_new|PLC_ReadWrite|PLC_CanMerge|MB_Transact|MB_FindRegEntry|MB_FindRegArea)(\(|$)' \
  <<<"$symbols" || true)
if [ -n "$found" ]; then
  echo "$image carries driver code of its own:" >&2
  echo "$found" >&2
  exit 1
fi
echo "$image: no conversion or transfer of its own"
