#!/usr/bin/env bash
# The Windows archive as an integrator takes it: cpack -G ZIP of a Windows
# build, unpacked into an empty directory, and used from its own files
# alone under Wine: every part in it, the DLL and mbhost.exe stripped and
# carrying their version resource, mbhost.exe --version naming the DLL
# beside it, and reads over a TCP line from a native mbsim, with a plain
# address and through the archive's own sample map.
#   archive_test.sh BUILD_DIR WINE_RUN OBJDUMP NATIVE_MBSIM
# Exit 77: no native mbsim to talk to.
set -euo pipefail
build=$1 wine_run=$2 objdump=$3 mbsim=$4
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

version=$(sed -n 's/^#define MBRTU_VERSION_STRING "\(.*\)"/\1/p' "$build/generated/include/mbrtu/version.h")
(cd "$build" && cpack -G ZIP -B "$work/cpack") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G ZIP"; }
zip=$(ls "$work"/cpack/ModbusRTU_All-"$version"-win*.zip 2>/dev/null | head -n 1)
[ -n "$zip" ] || fail "no ModbusRTU_All-$version-win32.zip or -win64.zip"
name=$(basename "$zip" .zip)
(cd "$work" && unzip -q "$zip") || fail "unzip $zip"
top=$work/$name
echo "unpacked $(basename "$zip")"

for f in bin/ModbusRTU_All.dll bin/mbhost.exe include/mbrtu/host.h include/mbrtu/tables.h include/mbrtu/version.h \
  share/ModbusRTU_All/maps/ModbusRegMap.xml share/doc/modbusrtu-all/README.md share/doc/modbusrtu-all/copyright \
  share/doc/modbusrtu-all/docs/host-contract.md share/doc/modbusrtu-all/docs/windows.md \
  share/doc/modbusrtu-all/examples/host.c; do
  [ -f "$top/$f" ] || fail "missing in the archive: $f"
done
for f in bin/ModbusRTU_All.dll bin/mbhost.exe; do
  sections=$("$objdump" -h "$top/$f")
  ! grep -q '\.debug_' <<<"$sections" || fail "not stripped: $f"
  grep -q '\.rsrc' <<<"$sections" || fail "no version resource: $f"
done
echo "every part there, stripped, with its version resource"

# From here on, only the unpacked files: Wine sees them under drive Z:.
exe=$top/bin/mbhost.exe
windows() { printf 'Z:%s' "${1//\//\\}"; }
out=$("$wine_run" --test "$exe" --version | tr -d '\r')
# The DLL it loads is the one beside it (written bin\.\ModbusRTU_All.dll).
grep -qxF "mbhost $version (module $(windows "$top/bin")\\.\\ModbusRTU_All.dll)" <<<"$out" ||
  fail "mbhost.exe --version printed: $out"
echo "$out"

# A relative --map that is not there names the archive's sample map.
out=$(cd "$work" && "$wine_run" --test "$exe" --map maps\\ModbusRegMap.xml --plc GenericModbus convert W:D100 2>&1 |
  tr -d '\r') && fail "a missing map was accepted: $out"
grep -qF "the sample map is installed as $(windows "$top/bin/../share/ModbusRTU_All/maps/ModbusRegMap.xml")" <<<"$out" ||
  fail "a missing relative map names no sample: $out"
echo "a missing relative map names the archive's sample map"

[ -x "$mbsim" ] || { echo "no native mbsim at $mbsim: build the native tree first"; exit 77; }
coproc SIM { exec "$mbsim" --tcp 0 --station 1 --init index; }
sim_pid=$SIM_PID
read -r -t 10 line <&"${SIM[0]}" || fail "mbsim printed no TCP address"
out=$("$wine_run" --test "$exe" --port "$line" read hr:0 10 | tr -d '\r')
grep -Eq '^hr:9 +9 ' <<<"$out" || fail "read hr:0 10 printed: $out"
echo "read hr:0 10 from the archive's mbhost.exe and DLL"
map=$(windows "$top/share/ModbusRTU_All/maps/ModbusRegMap.xml")
out=$("$wine_run" --test "$exe" --port "$line" --map "$map" --plc GenericModbus read W:D100 4 | tr -d '\r')
grep -Eq '^W:D103 +103 ' <<<"$out" || fail "read W:D100 4 through the archive's map printed: $out"
echo "read W:D100 4 through the archive's sample map"
