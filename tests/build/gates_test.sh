#!/usr/bin/env bash
# The format and include gates read every file of the tree, tracked or not:
# in a scratch repository holding the gates, a clean tracked file passes
# them, and each fails on a file that is not added yet (a badly formatted
# one, an include against the arrows); an ignored file is left out.
# Usage: gates_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/src/rtu" "$work/src/regmap"
cp "$source/scripts/check-format.sh" "$source/scripts/check-includes.sh" "$source/scripts/tree-files.sh" "$work/scripts/"
cp "$source/.clang-format" "$work/"
cd "$work"
git init -q .
printf 'ignored/\n' >.gitignore
printf 'int Good();\n' >src/rtu/good.h
git add -A

fail=0
expect() { # expect pass|fail GATE WHAT
  local got=pass
  bash "scripts/$2" >/dev/null 2>&1 || got=fail
  if [ "$got" != "$1" ]; then
    echo "FAIL: $2 should $1 $3, it did $got" >&2
    fail=1
  fi
}
expect pass check-format.sh "on the tracked clean file"
expect pass check-includes.sh "on the tracked clean file"

printf 'int  Bad( );\n' >src/rtu/bad_format.cpp
expect fail check-format.sh "on an untracked badly formatted file"
rm src/rtu/bad_format.cpp

printf '#include "regmap/regmap.h"\n' >src/rtu/bad_include.h
expect fail check-includes.sh "on an untracked include of a layer above"
rm src/rtu/bad_include.h

mkdir ignored
printf 'int  Bad( );\n' >ignored/bad.cpp
expect pass check-format.sh "with a badly formatted file only in an ignored folder"

rm src/rtu/good.h # tracked, deleted before the commit
expect pass check-format.sh "when a tracked file is deleted"
exit $fail
