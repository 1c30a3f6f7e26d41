#!/usr/bin/env bash
# Builds the module, mbhost and mbsim into build/release, starts the simulated
# slave on a pseudo-terminal with the sample register map, and lets mbhost
# read, write and read back tags of the sample PLC types through the module.
# No hardware and no set-up: the simulator stops when the script ends.
# It needs only a C++17 compiler, CMake and Ninja: the tests and benchmarks
# are built only where their packages are there, and not by this script.
#   demo.sh [CMAKE_ARGS...]   extra arguments for the configure step;
#   MBRTU_DEMO_BUILD=DIR      another build directory than build/release
set -euo pipefail
cd "$(dirname "$0")/.."

build=${MBRTU_DEMO_BUILD:-build/release}
map=maps/ModbusRegMap.xml

section() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '\033[36m$ %s\033[0m\n' "$*"; }

# --- build ----------------------------------------------------------------------
section "building the module, mbhost and mbsim into $build"
if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null; then
  echo "demo: needs cmake and ninja (Debian: apt-get install cmake ninja-build g++)" >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" --target mbrtu_product | tail -n 1 # the module, the tools, their manual pages

mbhost_bin="$build/host/mbhost"
mbsim_bin="$build/sim/mbsim"

# --- the simulated slave ----------------------------------------------------------
section "starting mbsim (stations 1 and 2, every register preset to its own address)"
work=$(mktemp -d)
sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_sim EXIT
"$mbsim_bin" --station 1,2 --init index >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 50); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
pty=$(head -n 1 "$work/sim.out")
if [ -z "$pty" ] || [ ! -e "$pty" ]; then
  echo "demo: mbsim did not report its pseudo-terminal" >&2
  cat "$work/sim.err" >&2
  exit 1
fi
echo "mbsim serves $pty"

# Runs mbhost with the line and the map, printing the command as a user types it.
host() {
  local plc=$1
  shift
  show "mbhost --port $pty --map $map --plc $plc $*"
  "$mbhost_bin" --port "$pty" --map "$map" --plc "$plc" "$@"
}

# --- what the map offers ---------------------------------------------------------
section "the PLC types of $map"
show "mbhost --map $map types"
"$mbhost_bin" --map "$map" types

# --- GenericModbus: plain tables ---------------------------------------------------
section "GenericModbus: D100 is holding register 100"
host GenericModbus convert W:D100
host GenericModbus read W:D100 4
host GenericModbus write W:D100 1234 0x1F
host GenericModbus read W:D100 2
section "GenericModbus: a 32-bit tag over two registers, coils, and station 2"
host GenericModbus write D:DL10 0x12345678
host GenericModbus read D:DL10
host GenericModbus write X:M5 1 0 1
host GenericModbus read X:M5 3
host GenericModbus read W:IR3@2 2

# --- FX-style: octal I/O, bits inside registers ------------------------------------
section "FX-style: octal bit numbers, a bit inside a data register"
host FX-style convert X:Y17
host FX-style write X:Y17 1
host FX-style read X:Y17 2
host FX-style write W:D208.3 1
host FX-style read W:D208
host FX-style read W:D208.2 3

# --- Octal-IO and HexWord: other address modes -------------------------------------
section "Octal-IO: byte-numbered words; HexWord: hexadecimal register numbers"
host Octal-IO convert W:MW10
host Octal-IO read W:MW10
host HexWord write W:R1A 0xBEEF
host HexWord read W:R1A
host HexWord convert X:R1A.F

# --- a few tags in blocks, round after round ----------------------------------------
section "poll: tags grouped into blocks with the module's merge check"
cat >"$work/tags.txt" <<'EOF'
# TAG [COUNT]
W:D100 2
W:D104
W:D300 3
X:M5 3
D:DL10
EOF
show "cat tags.txt"
cat "$work/tags.txt"
host GenericModbus --interval 200 --count 2 poll "$work/tags.txt"

# --- the frames on the line, and a failure ---------------------------------------------
section "--trace: every frame on the line, in hexadecimal"
host GenericModbus --trace read W:D100 2
section "a station nobody serves: one clear line and a non-zero exit status"
set +e
host GenericModbus --timeout 200 --retries 2 read W:D100@9
status=$?
set -e
echo "exit status $status"

section "done: the simulator stops now"
