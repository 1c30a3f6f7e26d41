#!/usr/bin/env bash
# The module's threads under ThreadSanitizer: a small build of the module and
# its module tests alone (build/tsan), then the tests that start, use and
# release connections on many threads at once. Usage: scripts/tsan-module.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MBRTU_JOBS:-6}
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMBRTU_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
  -DMBRTU_TESTS=ON -DMBRTU_BENCH=OFF -DMBRTU_PEER_TESTS=OFF -DMBRTU_TOOLS=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target ModbusRTU_All module_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/tests/module_tests \
  --gtest_filter='ModuleTest.*Threads*:ModuleTest.*AtOnce*'
