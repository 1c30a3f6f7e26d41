#!/usr/bin/env bash
# scripts/changed-labels.sh: the labels `scripts/test.sh --changed` runs for
# changed paths, one case a line (paths, then the labels expected).
# Usage: changed_labels_test.sh SOURCE_DIR
set -euo pipefail
labels=$1/scripts/changed-labels.sh
fail=0
check() { # check "PATHS" "LABELS"
  local got
  # shellcheck disable=SC2086 # the paths are split on purpose
  got=$(bash "$labels" $1 | paste -sd ' ' -)
  if [ "$got" != "$2" ]; then
    echo "FAIL: $1 gave '$got', expected '$2'" >&2
    fail=1
  fi
}
check "docs/testing.md README.md" ""
check "tests/unit/wire_time_test.cpp" "unit"
check "tests/module/check_test.cpp" "module"
check "tests/integration/mbhost_lines_test.cpp" "integration"
check "tests/pty/serial_port_test.cpp" "pty"
check "host/port/tcp_port.cpp" "integration pty unit"
check "host/cli/options.cpp" "build integration module pty unit"
check "sim/serve.cpp" "integration unit"
check "src/rtu/transact.cpp docs/design.md" "build integration module pty unit"
check "scripts/check-format.sh" "build"
check "tests/CMakeLists.txt" "build module unit"
exit $fail
