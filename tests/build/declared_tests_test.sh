#!/usr/bin/env bash
# Every C++ file of the test folders is declared in a CMakeLists.txt of
# tests/ (the test executables take no file by pattern): a test file that
# no list names would never build or run. Files not added to git yet count.
# Usage: declared_tests_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
fail=0
while IFS= read -r file; do
  folder=$(dirname "$file")
  name=${file#tests/}
  # Declared in tests/CMakeLists.txt by its path below tests/, or in its
  # own folder's CMakeLists.txt by its name.
  if ! grep -qwF -- "$name" tests/CMakeLists.txt &&
    ! { [ -f "$folder/CMakeLists.txt" ] && grep -qwF -- "$(basename "$file")" "$folder/CMakeLists.txt"; }; then
    echo "FAIL: $file is in no list of tests/CMakeLists.txt or $folder/CMakeLists.txt" >&2
    fail=1
  fi
done < <(bash scripts/tree-files.sh 'tests/unit/*.cpp' 'tests/module/*.cpp' 'tests/pty/*.cpp' \
  'tests/integration/*.cpp' 'tests/win32/*.cpp' 'tests/support/*.cpp')
exit $fail
