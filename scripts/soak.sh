#!/usr/bin/env bash
# The soak: the driver module, through the host's serial port, against an
# independent fault-injecting slave on pseudo-terminals (tests/soak/
# fault_slave.py: 20 % of answers spoiled in ten ways, data that changes with
# every request), one thread per line through one loaded module; and
# libmodbus's master through the same slave and mix for comparison. Every
# value a master reports and every write it reports stored is checked against
# the slave (tests/soak/soak_host.cpp says how). Prints one table row per
# master.
#
#   scripts/soak.sh [--build DIR] [--transactions N] [--lines N] [--rate R]
#                   [--timeout MS] [--masters "driver driver+verify libmodbus"]
#                   [--module FILE] [--seed N] [--check]
#
# --check fails (status 1) unless the driver's rows show no wrong value
# reported as good, no register changed beyond its bit by a bit write, no
# hang, at most 1 in 10,000 writes reported ok but not stored, and none with
# --verify. The long run of docs/testing.md:
#   scripts/soak.sh --transactions 100000 --masters "driver driver+verify libmodbus"
#   scripts/soak.sh --build build/asan --transactions 20000 --masters driver
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
transactions=5000
lines=8
rate=0.2
timeout=50
masters="driver driver+verify libmodbus"
module=""
seed=1
check=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --transactions) transactions=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --masters) masters=$2; shift 2 ;;
    --module) module=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --check) check=1; shift ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

host_bin="$build/tests/soak/soak_host"
if [ -z "$module" ]; then
  module=$(find "$build" -maxdepth 1 -name 'libModbusRTU_All.so' | head -n 1)
fi
if [ ! -x "$host_bin" ] || [ -z "$module" ] || [ ! -f "$module" ]; then
  echo "soak.sh: build $build first (soak_host and the module)" >&2
  exit 2
fi

work=$(mktemp -d)
slave_pid=""
stop_slave() {
  if [ -n "$slave_pid" ]; then
    kill "$slave_pid" 2>/dev/null || true
    wait "$slave_pid" 2>/dev/null || true
    slave_pid=""
  fi
}
trap 'stop_slave; rm -rf "$work"' EXIT

# Starts the slave with `lines` pseudo-terminals; sets ptys to their paths.
start_slave() {
  local record=$1
  python3 tests/soak/fault_slave.py --lines "$lines" --rate "$rate" --seed "$seed" --record "$record" \
    >"$work/slave.out" 2>"$work/slave.err" &
  slave_pid=$!
  for _ in $(seq 1 100); do
    if [ "$(grep -c '^$' "$work/slave.out" 2>/dev/null || true)" -ge 1 ]; then
      break
    fi
    sleep 0.05
  done
  ptys=$(grep -v '^$' "$work/slave.out" | paste -sd, -)
  if [ -z "$ptys" ]; then
    echo "soak.sh: the slave did not start" >&2
    cat "$work/slave.err" >&2
    exit 2
  fi
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

failed=0
printf '| master | calls | ok | failed | wrong values as good | writes ok | ok but not stored | --verify: other values read back | --verify: read-back failed | other bits changed by bit writes | hangs | max ms/call | mean ms/call |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
for m in $masters; do
  kind=${m%+verify}
  extra=()
  [ "$m" != "$kind" ] && extra=(--verify)
  record="$work/record-$m.txt"
  mkdir -p "$work/map-$m"
  start_slave "$record"
  line=$("$host_bin" --master "$kind" "${extra[@]}" --ptys "$ptys" --transactions "$transactions" \
    --timeout "$timeout" --module "$module" --map-dir "$work/map-$m" --record "$record" --seed "$seed")
  stop_slave
  calls=$(field calls "$line")
  wrong=$(field wrong_values "$line")
  changed=$(field changed_on_failure "$line")
  writes_ok=$(field writes_ok "$line")
  not_stored=$(field ok_not_stored "$line")
  bits=$(field other_bits_changed "$line")
  hangs=$(field hangs "$line")
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$m" "$calls" "$(field ok "$line")" \
    "$(field failed "$line")" "$wrong" "$writes_ok" "$not_stored" "$(field verify_caught "$line")" \
    "$(field verify_read_failed "$line")" "$bits" "$hangs" "$(field max_ms "$line")" "$(field mean_ms "$line")"
  if [ "$check" = 1 ] && [ "$kind" = driver ]; then
    allowed=$(( writes_ok / 10000 ))
    [ "$m" = driver+verify ] && allowed=0
    if [ "$wrong" != 0 ] || [ "$changed" != 0 ] || [ "$bits" != 0 ] || [ "$hangs" != 0 ] ||
       [ "$not_stored" -gt "$allowed" ] || [ "$calls" -lt "$transactions" ]; then
      echo "soak.sh: $m: $line" >&2
      failed=1
    fi
  fi
done
exit "$failed"
