#!/usr/bin/env bash
# User instructions per transaction, counted by callgrind, for the driver
# module behind the host's serial port layer (as mbhost drives it) and for
# libmodbus's own RTU master, on the same workloads against the same
# libmodbus RTU slave (tests/tools/modbus_rtu_server) on a pseudo-terminal.
# The slave runs natively in a process of its own; only the master's
# transactions are counted (PortCostRun), not its set-up or its warm-up.
#
#   bench/callgrind/run.sh [BUILD_DIR] [TRANSACTIONS]     (defaults: build/release 200)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
count=${2:-200}
server=$build/tests/tools/modbus_rtu_server
cost=$build/bench/callgrind/port_cost
for tool in "$server" "$cost"; do
  [ -x "$tool" ] || { echo "run.sh: $tool is not built (cmake --build $build --target port_cost)" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "run.sh: valgrind is not installed (apt-get install valgrind)" >&2; exit 2; }

work=$(mktemp -d)
coproc SERVER { exec "$server" 2>/dev/null; }
server_pid=$SERVER_PID
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r -t 10 pty <&"${SERVER[0]}" || { echo "run.sh: the slave gave no line" >&2; exit 1; }

# Instructions inside PortCostRun over the whole run, divided by the count.
per_transaction() {
  local master=$1 workload=$2 out=$work/$1.$2
  if ! valgrind --tool=callgrind --toggle-collect=PortCostRun --callgrind-out-file="$out" \
      "$cost" --master "$master" --workload "$workload" --count "$count" --port "$pty" >"$out.log" 2>&1; then
    echo "run.sh: $master $workload failed:" >&2
    tail -n 5 "$out.log" >&2
    exit 1
  fi
  # The warm-up runs outside PortCostRun, uncounted.
  awk -v n="$count" '/^(summary|totals):/ { total = $2 } END { printf "%.0f", total / n }' "$out"
}

echo "instructions per transaction (callgrind, user space), $count transactions each, 115200 bit/s"
printf "%-12s %14s %14s %8s\n" workload "driver+port" "libmodbus" ratio
for workload in read10 read125 coils2000 write10; do
  ours=$(per_transaction ours "$workload")
  theirs=$(per_transaction libmodbus "$workload")
  printf "%-12s %14s %14s %8s\n" "$workload" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
done
