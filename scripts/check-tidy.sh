#!/usr/bin/env bash
# Fails when clang-tidy's bug-prone checks (.clang-tidy) find anything in the
# driver's or the host's sources (src/, mapview/, host/), compiled as the
# build directory's compile_commands.json says (default build/release).
# Usage: scripts/check-tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
jobs=${MBRTU_JOBS:-$(nproc)}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json; configure that build first" >&2
  exit 1
fi
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if "$tidy" -quiet -j "$jobs" -p "$build" "$PWD/(src|mapview|host)/" >"$log" 2>&1; then
  files=$(grep -c '"file": "'"$PWD"'/\(src\|mapview\|host\)/' "$build/compile_commands.json" || true)
  echo "tidy: $files files clean"
else
  grep -E 'error:|warning:' -A3 "$log" | head -n 100 >&2
  echo "tidy: findings above (.clang-tidy)" >&2
  exit 1
fi
