#!/usr/bin/env bash
# Runs the commands of the README as written: every line of its ```sh
# blocks, in order, in one shell at the top of the source tree, with HOME
# set to an empty directory (the README installs under $HOME) and the serial
# device /dev/ttyUSB0 standing for the pseudo-terminal of an mbsim started
# here. `bash scripts/test.sh` is left out: it is the run this belongs to.
#   readme_test.sh [README]
# Exits non-zero at the first command that fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
readme=${1:-README.md}
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The line a USB RS-485 adapter would be: mbsim, station 1, registers preset.
build/release/sim/mbsim --station 1 --init index >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/sim.out" ] && break
  sleep 0.05
done
pty=$(head -n 1 "$work/sim.out")
[ -e "$pty" ] || { echo "readme: mbsim reported no pseudo-terminal" >&2; exit 1; }

# The commands, each echoed before it runs.
{
  echo 'set -euo pipefail'
  awk '/^```sh$/ {on = 1; next} /^```/ {on = 0} on' "$readme" |
    grep -v '^bash scripts/test.sh' |
    sed "s#/dev/ttyUSB0#$pty#g" |
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      printf 'printf "%%s\\n" %q\n%s\n' "\$ $line" "$line"
    done
} >"$work/commands.sh"
count=$(grep -c '^printf' "$work/commands.sh")
mkdir -p "$work/home"
HOME=$work/home bash "$work/commands.sh"
echo "readme: $count commands ran"
