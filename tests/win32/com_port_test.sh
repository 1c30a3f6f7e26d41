#!/usr/bin/env bash
# mbhost.exe drives the module through a Wine COM port whose far end is mbsim
# on a pseudo-terminal, so CreateFile, SetCommState, SetCommTimeouts,
# WriteFile, ReadFile and the driver's PurgeComm act on a real line.
#
#   com_port_test.sh CASE WINE_RUN MBHOST_EXE MBSIM MAP_FILE WORK_DIR
#
# Wine maps a COM port to the Unix path named under HKLM\Software\Wine\Ports
# when its server starts; the path here is a link that each case points at the
# pseudo-terminal of its own mbsim. The server holds the terminal open, so it
# is stopped before mbsim ends (also because the hang-up would make it dump
# its state). Exit 77: no native mbsim to talk to.
set -euo pipefail

case_name=$1 wine_run=$2 mbhost=$3 mbsim=$4 map=$5 work=$6
port=COM7
plc=FX-style

if [ ! -x "$mbsim" ]; then
  echo "no native mbsim at $mbsim: build the native tree first"
  exit 77
fi
mkdir -p "$work"
# The map by its Windows name, drive letter and backslashes, as a user types it.
map_windows=Z:${map//\//\\}
line=$work/$port-line
wine_log=$work/$case_name.wine.log
sim_log=$work/$case_name.mbsim.log
: >"$wine_log"
: >"$sim_log"

sim_pid=
stop_all() {
  "$wine_run" --stop >>"$wine_log" 2>&1 || true
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_all EXIT

# mbsim with the given options on a new pseudo-terminal, and the port's link
# pointing at it.
start_sim() {
  coproc SIM { exec "$mbsim" --station 1 --init index --log "$sim_log" "$@"; }
  sim_pid=$SIM_PID
  local pty
  read -r -t 10 pty <&"${SIM[0]}"
  ln -sfn "$pty" "$line"
  "$wine_run" reg add 'HKLM\Software\Wine\Ports' /v "$port" /t REG_SZ /d "$line" /f >>"$wine_log" 2>&1
  # The server reads the port table when it starts.
  "$wine_run" --stop >>"$wine_log" 2>&1 || true
}

host() {
  "$wine_run" "$mbhost" "$@" --port "$port" --map "$map_windows" --plc "$plc" 2>>"$wine_log"
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expect_output() { # expected, command...
  local expected=$1 got
  shift
  got=$("$@" | tr -d '\r') || true # a Windows program ends its lines with CR LF
  [ "$got" = "$expected" ] || fail "$* printed:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
}

# A frame mbsim received ("rx") or sent ("tx"), in hexadecimal, n times.
expect_frames() { # direction, hex, count
  local n
  n=$(grep -c " $1 $2\$" "$sim_log" || true)
  [ "$n" -eq "$3" ] || fail "mbsim saw '$1 $2' $n times, expected $3"
}

case $case_name in
ReadsRegisters)
  # Parity E on the Windows side: a pseudo-terminal has no parity, and Wine
  # must still accept the DCB.
  start_sim
  expect_output $'W:D100           100 (0x0064)\nW:D101           101 (0x0065)\nW:D102           102 (0x0066)\nW:D103           103 (0x0067)\nW:D104           104 (0x0068)' \
    host read W:D100 5 --parity E
  expect_frames rx "01 03 00 64 00 05 C4 16" 1
  expect_frames tx "01 03 0A 00 64 00 65 00 66 00 67 00 68 33 4B" 1
  ;;
WritesRegistersAndACoil)
  start_sim
  expect_output "wrote 2 values starting at W:D100" host write W:D100 0x1234 7 --parity N
  expect_frames rx "01 10 00 64 00 02 04 12 34 00 07 F1 00" 1
  expect_output "wrote 1 value starting at X:Y10" host write X:Y10 1 --parity N
  expect_frames rx "01 05 00 08 FF 00 0D F8" 1
  expect_output $'W:D100           4660 (0x1234)\nW:D101           7 (0x0007)' host read W:D100 2 --parity N
  expect_output "X:Y10            1" host read X:Y10 --parity N
  expect_frames rx "01 01 00 08 00 01 7C 08" 1
  ;;
HuntSkipsStrayBytes)
  # Three stray bytes ahead of every response: the driver's one-byte reads
  # through ReadFile skip them and find the station byte.
  start_sim --fault stray:every=1:3
  expect_output "W:D100           100 (0x0064)" host read W:D100 --parity N
  expect_frames rx "01 03 00 64 00 01 C5 D5" 1
  ;;
BadFrameIsSentAgainAfterPauseAndPurge)
  # The first response has a bad CRC: the driver pauses (Sleep), purges the
  # port (PurgeComm on its HANDLE) and sends the same request again.
  start_sim --fault crc:at=1
  expect_output "W:D100           100 (0x0064)" host read W:D100 --parity N
  expect_frames rx "01 03 00 64 00 01 C5 D5" 2
  expect_frames tx "01 03 02 00 64 B9 AF" 1
  ;;
SilentStationIsAskedRetryLimitTimes)
  # Nobody answers station 2: each request waits out the response time-out
  # in ReadFile, the port is purged, and the third short response ends it.
  start_sim
  if host read W:D100@2 --parity N --timeout 100 --retries 3 >/dev/null; then
    fail "a read from a silent station succeeded"
  fi
  expect_frames rx "02 03 00 64 00 01 C5 E6" 3
  # The line still works afterwards.
  expect_output "W:D100           100 (0x0064)" host read W:D100 --parity N
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "--- mbsim log"; cat "$sim_log"
  echo "--- wine log"; tail -n 40 "$wine_log"
  exit 1
fi
echo "$case_name: passed"
