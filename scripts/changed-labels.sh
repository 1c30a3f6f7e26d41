#!/usr/bin/env bash
# The CTest labels of the tests that concern a change, one a line: the
# labels of the tests that load what the changed paths are part of (the
# labels are described in tests/CMakeLists.txt). The paths are those given,
# or else those changed since REV (default HEAD: the change not committed
# yet), files git does not track yet (and does not ignore) included.
# A path that concerns no test (docs, benchmarks) adds no label.
# Usage: scripts/changed-labels.sh [--base REV] [PATH...]
set -euo pipefail
cd "$(dirname "$0")/.."
base=HEAD
if [ "${1:-}" = "--base" ]; then
  base=$2
  shift 2
fi
if [ $# -gt 0 ]; then
  paths=("$@")
else
  mapfile -t paths < <({ git diff --name-only "$base" --; git ls-files --others --exclude-standard; } | sort -u)
fi

labels_of() {
  case $1 in
  docs/* | *.md | bench/* | fuzz/* | maps/*.md) ;;
  tests/unit/*) echo unit ;;
  tests/module/* | tests/model/* | examples/*) echo module ;;
  tests/pty/*) echo pty ;;
  tests/integration/* | tests/tools/* | tests/soak/* | tests/product/*) echo integration ;;
  tests/win32/*) echo windows ;;
  tests/build/* | scripts/check-*.sh | scripts/tree-files.sh | scripts/changed-labels.sh | .clang-format)
    echo build ;;
  tests/support/* | tests/seams/*) printf '%s\n' unit module pty integration ;;
  host/port/*) printf '%s\n' unit pty integration ;;
  host/* | mapview/*) printf '%s\n' unit module pty integration build ;;
  sim/*) printf '%s\n' unit integration ;;
  src/* | include/* | maps/*) printf '%s\n' unit module pty integration build ;;
  *) printf '%s\n' unit module build ;; # the build itself: CMake files, scripts
  esac
}

for path in ${paths[@]+"${paths[@]}"}; do
  labels_of "$path"
done | sort -u
