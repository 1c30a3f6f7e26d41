#!/usr/bin/env bash
# mbhost.exe drives the module through a Wine COM port whose far end is a
# native slave on a pseudo-terminal, so CreateFile, SetCommState,
# SetCommTimeouts, WriteFile, ReadFile and the driver's PurgeComm act on a
# real line. The slave is mbsim, whose log shows the frames, or, in the
# Libmodbus* cases, libmodbus's RTU server (modbus_rtu_server), a peer whose
# idea of the protocol is not ours.
#
#   com_port_test.sh CASE WINE_RUN MBHOST_EXE MBSIM RTU_SERVER MAP_FILE WORK_DIR
#
# Wine maps a COM port to the Unix path named under HKLM\Software\Wine\Ports
# when its server starts; the path here is a link that each case points at the
# pseudo-terminal of its own slave. The server holds the terminal open, so it
# is stopped before the slave ends (also because the hang-up would make it
# dump its state). Exit 77: no native slave program to talk to.
set -euo pipefail

case_name=$1 wine_run=$2 mbhost=$3 mbsim=$4 rtu_server=$5 map=$6 work=$7
port=COM7
plc=FX-style

mkdir -p "$work"
# The map by its Windows name, drive letter and backslashes, as a user types it.
map_windows=Z:${map//\//\\}
line=$work/$port-line
wine_log=$work/$case_name.wine.log
sim_log=$work/$case_name.mbsim.log
: >"$wine_log"
: >"$sim_log"

peer_pid=
stop_all() {
  "$wine_run" --stop >>"$wine_log" 2>&1 || true
  if [ -n "$peer_pid" ]; then
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
    peer_pid=
  fi
}
trap stop_all EXIT

need_program() { # path, what it is
  if [ ! -x "$1" ]; then
    echo "no native $2 at $1: build the native tree first"
    exit 77
  fi
}

# A slave program that prints the path of its new pseudo-terminal first, and
# the port's link pointing at that path.
start_peer() { # program, arguments...
  coproc PEER { exec "$@"; }
  peer_pid=$PEER_PID
  local pty
  read -r -t 10 pty <&"${PEER[0]}"
  ln -sfn "$pty" "$line"
  "$wine_run" reg add 'HKLM\Software\Wine\Ports' /v "$port" /t REG_SZ /d "$line" /f >>"$wine_log" 2>&1
  # The server reads the port table when it starts.
  "$wine_run" --stop >>"$wine_log" 2>&1 || true
}

# mbsim with the given options; register i holds i.
start_sim() {
  need_program "$mbsim" mbsim
  start_peer "$mbsim" --station 1 --init index --log "$sim_log" "$@"
}

# mbsim as a serial device server on a TCP port of loopback that it picks;
# mbhost.exe reaches it through Winsock with --port tcp://127.0.0.1:PORT.
tcp_line=
start_tcp_sim() {
  need_program "$mbsim" mbsim
  coproc PEER { exec "$mbsim" --tcp 0 --station 1 --init index --log "$sim_log" "$@"; }
  peer_pid=$PEER_PID
  read -r -t 10 tcp_line <&"${PEER[0]}"
}

tcp_host() {
  "$wine_run" "$mbhost" "$@" --port "$tcp_line" --map "$map_windows" --plc "$plc" 2>>"$host_stderr"
}

# libmodbus's server for station 1, its tables preset (modbus_rtu_server.cpp):
# coil i on when i % 3 is 0, discrete input i on when i is odd, holding
# register i = i, input register i = 65535 - i. Its count of requests goes to
# stderr when it stops.
start_rtu_server() {
  need_program "$rtu_server" modbus_rtu_server
  start_peer "$rtu_server"
}

# A pseudo-terminal keeps no PARENB but does keep the INPCK that Wine sets
# with parity E, and Linux then refuses, with EINVAL, a tcsetattr whose only
# change is the PARENB it cannot keep: a second run at parity E on the same
# line would fail in SetCommState. Each run starts without INPCK, as on a
# fresh line, so every one may use the default parity.
host_stderr=$wine_log
host() {
  stty -F "$line" -inpck
  "$wine_run" "$mbhost" "$@" --port "$port" --map "$map_windows" --plc "$plc" 2>>"$host_stderr"
}

# mbhost.exe without a map: plain addresses through its own map, written
# into a temporary directory of the Windows side.
plain_host() {
  stty -F "$line" -inpck
  "$wine_run" "$mbhost" "$@" --port "$port" 2>>"$host_stderr"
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

# The exit status and the error line of a command that must fail.
expect_failure() { # status, stderr line, command...
  local expected=$1 line=$2 err=$work/$case_name.stderr status=0
  shift 2
  host_stderr=$err "$@" >/dev/null || status=$?
  [ "$status" -eq "$expected" ] || fail "$* ended with status $status, expected $expected"
  tr -d '\r' <"$err" | grep -qxF "$line" || fail "$* said:"$'\n'"$(cat "$err")"$'\n'"expected:"$'\n'"$line"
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
# libmodbus's server, at mbhost's default line settings (9600 8E1). The
# generic map reaches all four tables: D holding registers, IR input
# registers, M coils, X discrete inputs.
LibmodbusReadsEveryTable)
  plc=GenericModbus
  start_rtu_server
  expect_output $'W:D100           100 (0x0064)\nW:D101           101 (0x0065)\nW:D102           102 (0x0066)' \
    host read W:D100 3
  expect_output $'W:IR3            65532 (0xFFFC)\nW:IR4            65531 (0xFFFB)\nW:IR5            65530 (0xFFFA)' \
    host read W:IR3 3
  # Both bit reads cross a byte of the response.
  expect_output $'X:M6             1\nX:M7             0\nX:M8             0\nX:M9             1\nX:M10            0' \
    host read X:M6 5
  expect_output $'X:X5             1\nX:X6             0\nX:X7             1\nX:X8             0\nX:X9             1\nX:X10            0' \
    host read X:X5 6
  ;;
LibmodbusWritesRegistersAndReadsThemBack)
  plc=GenericModbus
  start_rtu_server
  expect_output "wrote 3 values starting at W:D200" host write W:D200 0x1234 7 0xFFFF
  expect_output "wrote 1 value starting at W:D300" host write W:D300 0
  # The neighbours keep their preset values.
  expect_output $'W:D199           199 (0x00C7)\nW:D200           4660 (0x1234)\nW:D201           7 (0x0007)\nW:D202           65535 (0xFFFF)\nW:D203           203 (0x00CB)' \
    host read W:D199 5
  expect_output $'W:D299           299 (0x012B)\nW:D300           0 (0x0000)\nW:D301           301 (0x012D)' \
    host read W:D299 3
  ;;
LibmodbusWritesCoilsAndReadsThemBack)
  plc=GenericModbus
  start_rtu_server
  # M0 is preset on and M1 off: each single write changes its coil.
  expect_output "wrote 1 value starting at X:M0" host write X:M0 0
  expect_output "wrote 1 value starting at X:M1" host write X:M1 1
  expect_output "wrote 6 values starting at X:M10" host write X:M10 1 1 0 1 0 0
  expect_output $'X:M0             0\nX:M1             1\nX:M2             0\nX:M3             1' host read X:M0 4
  expect_output $'X:M9             1\nX:M10            1\nX:M11            1\nX:M12            0\nX:M13            1\nX:M14            0\nX:M15            0\nX:M16            0' \
    host read X:M9 8
  ;;
LibmodbusSilentStationTimesOut)
  # The server ignores requests for other stations: every try waits out the
  # time-out, and the read fails with status 1 once --retries are used up.
  plc=GenericModbus
  start_rtu_server
  expect_failure 1 "mbhost: read W:D100@2 failed: no response from station 2 (3 requests sent, --retries 3, --timeout 100 ms)" \
    host read W:D100@2 --timeout 100 --retries 3
  expect_output "W:D100           100 (0x0064)" host read W:D100
  ;;
LibmodbusPlainAddressesAndFormats)
  start_rtu_server
  expect_output $'hr:100           100 (0x0064)\nhr:101           101 (0x0065)' plain_host read hr:100 2
  expect_output $'ir:3             65532 (0xFFFC)' plain_host read ir:3
  expect_output $'coil:2           0\ncoil:3           1' plain_host read coil:2 2
  expect_output $'di:5             1' plain_host read di:5
  expect_output "wrote 1 value starting at hr:500" plain_host --format float write hr:500 3.14159
  expect_output "hr:500           3.14159" plain_host --format float read hr:500
  expect_output $'hr:500           0x4049\nhr:501           0x0FD0' plain_host --format hex read hr:500 2
  expect_output "wrote 1 value starting at hr:600" plain_host write hr:600 -200
  expect_output "hr:600           -200" plain_host --format signed read hr:600
  ;;
TcpWritesAndReadsRegisters)
  start_tcp_sim
  expect_output "wrote 2 values starting at W:D100" tcp_host write W:D100 0x1234 7
  expect_frames rx "01 10 00 64 00 02 04 12 34 00 07 F1 00" 1
  expect_output $'W:D100           4660 (0x1234)\nW:D101           7 (0x0007)\nW:D102           102 (0x0066)' \
    tcp_host read W:D100 3
  ;;
TcpEchoIsRemovedAndABadFrameIsSentAgain)
  # An adapter that echoes, and a first answer with a bad CRC: the port
  # reads each echo back; the driver pauses, purges the socket (PurgeComm
  # fails on it, and the module drains it through Winsock) and sends the
  # request again.
  start_tcp_sim --echo --fault crc:at=1
  expect_output "W:D100           100 (0x0064)" tcp_host read W:D100 --echo
  expect_frames rx "01 03 00 64 00 01 C5 D5" 2
  expect_frames ec "01 03 00 64 00 01 C5 D5" 2
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  stop_all # the slave's last words land before the logs
  echo "--- mbsim log"; cat "$sim_log"
  echo "--- wine log"; tail -n 40 "$wine_log"
  exit 1
fi
echo "$case_name: passed"
