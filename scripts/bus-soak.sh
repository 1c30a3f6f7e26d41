#!/usr/bin/env bash
# The driver polling stations 1 and 2 in turn on a strict simulated bus
# (mbsim --pace --strict) at 9600 and 19200 bit/s, 10 000 polls each (or
# POLLS), with the host port's silent interval; then the same bus without
# the interval, where requests are lost. Takes about seven minutes.
#   scripts/bus-soak.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
binary="$build/tests/integration/bus_poll_tests"
if [ ! -x "$binary" ]; then
  echo "bus-soak: $binary is not built (cmake --build $build --target bus_poll_tests)" >&2
  exit 2
fi
MBRTU_BUS_POLLS=${POLLS:-10000} "$binary" --gtest_filter='Strict/BusPoll.*' --gtest_brief=1 |
  grep -E 'polls at|PASSED|FAILED'
