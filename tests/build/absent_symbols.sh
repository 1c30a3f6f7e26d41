#!/usr/bin/env bash
# absent_symbols.sh NM IMAGE SYMBOL...: fails when the image defines any of
# the named functions (or has no symbols to look at).
set -euo pipefail
nm_tool=$1
image=$2
shift 2
symbols=$("$nm_tool" -C "$image")
if [ -z "$symbols" ]; then
  echo "no symbols in $image" >&2
  exit 1
fi
names=$(IFS='|'; echo "$*")
found=$(grep -E " ($names)(\\(|\$)" <<<"$symbols" || true)
if [ -n "$found" ]; then
  echo "$image defines what it should not:" >&2
  echo "$found" >&2
  exit 1
fi
echo "$image: none of $*"
