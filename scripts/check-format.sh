#!/usr/bin/env bash
# Fails when a C or C++ file of the tree, tracked or not yet (scripts/tree-files.sh),
# differs from what .clang-format makes of it.
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(bash scripts/tree-files.sh '*.c' '*.cpp' '*.h')
if [ ${#files[@]} = 0 ]; then
  echo "format: no files"
  exit 0
fi
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files clean"
