#!/usr/bin/env bash
# The example host (examples/host.c) against mbsim on a pseudo-terminal:
# it must convert W:D100, read D100 and D101, write D100 and read it back.
#   example_host_test.sh EXAMPLE MBSIM MAPDIR [MODULE]
# Without MODULE the example uses the module its build named.
set -euo pipefail
example=$1 mbsim=$2 mapdir=$3 module=${4:-}

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$mbsim" --station 1 --init index --log "$work/sim.log" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/sim.out" ] && break
  sleep 0.05
done
pty=$(head -n 1 "$work/sim.out")
if [ ! -e "$pty" ]; then
  echo "mbsim reported no pseudo-terminal" >&2
  cat "$work/sim.err" >&2
  exit 1
fi

args=("$pty" "$mapdir")
[ -n "$module" ] && args+=("$module")
if ! "$example" "${args[@]}" >"$work/out" 2>&1; then
  echo "example host failed:" >&2
  cat "$work/out" >&2
  exit 1
fi
cat "$work/out"
expected="W:D100 is table 4 offset 100 of station 1
read  W:D100 = 100, W:D101 = 101
wrote W:D100 = 4660, read back 4660"
if [ "$(cat "$work/out")" != "$expected" ]; then
  printf 'expected:\n%s\n' "$expected" >&2
  exit 1
fi
