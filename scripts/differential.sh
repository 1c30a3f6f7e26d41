#!/usr/bin/env bash
# The differential run: the built module against the executable model of the
# read/write path (tests/model/model_rw.cpp) on generated cases, through
# tests/model/model_exchanges; and the model of map loading, conversion and
# merging through tests/model/model_maps, when that binary is built.
#
#   scripts/differential.sh [--build DIR] [--count N] [--seed S] [--long]
#                           [--maps-count M] [--against REF]
#
# --count N     exchanges (requests on the line) to run; 100,000 by default
# --long        1,000,000 exchanges and 200,000 maps
# --maps-count  maps for model_maps (20,000 by default); it gets
#               --seed S --count M
# --against REF also builds the module of commit REF in a temporary
#               worktree (that target alone) and runs both modules against
#               the model: each difference of REF's module is classified by
#               the earlier rule it follows ("drain rule": a drain after
#               every resend, also when only whole exception answers came;
#               "write fix": a write judged by what the drain read last) or
#               "unexplained". The run fails when this build differs from the
#               model at all, or REF's module in an unexplained way.
# Exit status: 0 when no unexplained difference was found.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=build/release
count=100000
maps_count=20000
seed=1
against=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --maps-count) maps_count=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --long) count=1000000; maps_count=200000; shift ;;
    --against) against=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--count N] [--seed S] [--long] [--maps-count M] [--against REF]" >&2; exit 2 ;;
  esac
done

jobs=${MBRTU_JOBS:-6}
cmake --build "$build" -j "$jobs" --target model_exchanges ModbusRTU_All >/dev/null
if cmake --build "$build" --target help 2>/dev/null | grep -q '^model_maps:'; then
  cmake --build "$build" -j "$jobs" --target model_maps >/dev/null
fi
module=$(ls "$build"/libModbusRTU_All.so)
runner="$build/tests/model/model_exchanges"

modules=(--module "$module")
extra=()
work=""
cleanup() {
  if [ -n "$work" ]; then
    git -C "$root" worktree remove --force "$work/src" >/dev/null 2>&1 || true
    rm -rf "$work"
  fi
}
trap cleanup EXIT
if [ -n "$against" ]; then
  work=$(mktemp -d /tmp/differential.XXXXXX)
  git -C "$root" worktree add --detach "$work/src" "$against" >/dev/null 2>&1
  echo "building the module of $(git -C "$work/src" log --oneline -1)"
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMBRTU_TESTS=OFF \
    -DMBRTU_BENCH=OFF -DMBRTU_TOOLS=OFF >/dev/null
  cmake --build "$work/build" -j "$jobs" --target ModbusRTU_All >/dev/null
  modules+=(--module "$work/build/libModbusRTU_All.so")
  extra+=(--expect-only-earlier-rules)
fi

status=0
"$runner" "${modules[@]}" --seed "$seed" --count "$count" "${extra[@]}" || status=1
if [ -x "$build/tests/model/model_maps" ]; then
  "$build/tests/model/model_maps" --seed "$seed" --count "$maps_count" || status=1
fi
exit $status
