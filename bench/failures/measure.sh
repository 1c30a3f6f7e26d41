#!/usr/bin/env bash
# What a failure costs at mbhost's defaults, beside mbpoll at its own, on
# mbsim pseudo-terminals paced as a 9600 bit/s line: an exception answer, a
# silent station, and a scan of 1-247 that finds station 17. Each figure is
# the median of RUNS wall-clock runs (default 5). Usage:
#   bench/failures/measure.sh [BUILD_DIR]    (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
runs=${RUNS:-5}
mbhost=$build/host/mbhost
mbsim=$build/sim/mbsim
module=$build/libModbusRTU_All.so
work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts mbsim with the arguments given; prints its line's path.
start_sim() {
  local log=$work/sim$RANDOM
  "$mbsim" --baud 9600 --parity E --pace "$@" >"$log" 2>&1 &
  sims+=($!)
  for _ in $(seq 100); do
    if [ -s "$log" ]; then head -n1 "$log"; return; fi
    sleep 0.02
  done
  echo "mbsim did not start" >&2; exit 1
}

# The median wall time in seconds of RUNS runs of the command.
median() {
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

host() { "$mbhost" --module "$module" --baud 9600 --parity E "$@"; }

exc=$(start_sim --station 5 --fault exception:1:2)
silent=$(start_sim --station 9)
bus=$(start_sim --station 17)

printf '%-36s %10s %10s\n' "case" "mbhost s" "mbpoll s"
printf '%-36s %10.3f %10.3f\n' "exception answer (station 5)" \
  "$(median host --port "$exc" read hr:100@5)" \
  "$(median mbpoll -m rtu -a 5 -r 100 -c 1 -1 -b 9600 -P even "$exc")"
printf '%-36s %10.3f %10.3f\n' "silent station (5, sim at 9)" \
  "$(median host --port "$silent" read hr:100@5)" \
  "$(median mbpoll -m rtu -a 5 -r 100 -c 1 -1 -b 9600 -P even "$silent")"
printf '%-36s %10.3f %10s\n' "scan 1-247, station at 17" "$(median host --port "$bus" scan)" "-"
printf '%-36s %10.3f %10s\n' "scan 1-247 --all, station at 17" "$(RUNS=1 median host --port "$bus" scan --all)" "-"
