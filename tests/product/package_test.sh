#!/usr/bin/env bash
# The product as a user installs it: builds the Debian package of a build
# directory with CPack, unpacks it into an empty root (dpkg -x: the files
# of the package and nothing else), and uses the installed files alone:
# the tree, mbhost --version, a read through the installed mbhost and
# module against the installed mbsim, and the example host built outside
# the source tree against the installed header, once through
# find_package(ModbusRTU_All) and once through pkg-config.
#   package_test.sh BUILD_DIR
# Prints one line per check, "ok ..." or "FAILED ...", and a closing
# "package: N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
root=$work/root
passed=0
failed=0
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

check() { # NAME COMMAND...: runs the command, its output in $work/NAME.log
  local name=$1
  shift
  if "$@" >"$work/$name.log" 2>&1; then
    echo "ok $name"
    passed=$((passed + 1))
  else
    echo "FAILED $name: $*"
    sed 's/^/  | /' "$work/$name.log" | tail -n 30
    failed=$((failed + 1))
  fi
}
finish() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

# --- the package ---------------------------------------------------------------
version=$(sed -n 's/^#define MBRTU_VERSION_STRING "\(.*\)"/\1/p' "$build/generated/include/mbrtu/version.h")
rm -f "$build"/ModbusRTU_All-*.deb
check cpack bash -c "cd '$build' && cpack -G DEB"
deb=$(ls "$build"/ModbusRTU_All-"$version"-*.deb 2>/dev/null | head -n 1)
check deb-fields bash -c "dpkg-deb -f '$deb' Package Version | tr '\n' ' ' | grep -qx 'Package: modbusrtu-all Version: $version '"
check unpack dpkg -x "$deb" "$root"
[ -d "$root/usr" ] || finish
usr=$root/usr

tree_files=(bin/mbhost bin/mbsim include/mbrtu/host.h include/mbrtu/version.h
  lib/libModbusRTU_All.so "lib/libModbusRTU_All.so.${version%%.*}" "lib/libModbusRTU_All.so.$version"
  lib/cmake/ModbusRTU_All/ModbusRTU_AllConfig.cmake lib/cmake/ModbusRTU_All/ModbusRTU_AllConfigVersion.cmake
  lib/pkgconfig/ModbusRTU_All.pc share/ModbusRTU_All/maps/ModbusRegMap.xml
  share/doc/ModbusRTU_All/README.md share/doc/ModbusRTU_All/docs/host-contract.md
  share/doc/ModbusRTU_All/examples/host.c share/doc/ModbusRTU_All/examples/CMakeLists.txt)
tree_ok() {
  local f
  for f in "${tree_files[@]}"; do
    [ -e "$usr/$f" ] || { echo "missing: $f"; return 1; }
  done
}
check tree tree_ok
check soname bash -c "objdump -p '$usr/lib/libModbusRTU_All.so.$version' | grep -q 'SONAME *libModbusRTU_All.so.${version%%.*}$'"
check exports-plc-init-alone bash -c \
  "[ \"\$(nm -D --defined-only '$usr/lib/libModbusRTU_All.so' | awk '\$2 ~ /^[TtDdBbWw]\$/ {print \$3}')\" = PLC_Init ]"

# --- the installed tools ------------------------------------------------------------
check mbhost-version bash -c "'$usr/bin/mbhost' --version | grep -qx 'mbhost $version (module $usr/bin/../lib/libModbusRTU_All.so)'"
check mbsim-version bash -c "'$usr/bin/mbsim' --version | grep -qx 'mbsim $version'"

"$usr/bin/mbsim" --station 1,2 --init index >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/sim.out" ] && break
  sleep 0.05
done
pty=$(head -n 1 "$work/sim.out")
map=$usr/share/ModbusRTU_All/maps/ModbusRegMap.xml
# The demo's first read: four holding registers from D100, preset to their addresses.
check installed-read bash -c "'$usr/bin/mbhost' --port '$pty' --map '$map' --plc GenericModbus read W:D100 4 | grep -Eq 'W:D103[^0-9]+103([^0-9]|$)'"
check installed-write bash -c "'$usr/bin/mbhost' --port '$pty' --map '$map' --plc GenericModbus write W:D100 1234 &&
  '$usr/bin/mbhost' --port '$pty' --map '$map' --plc GenericModbus read W:D100 | grep -Eq 'W:D100[^0-9]+1234([^0-9]|$)'"
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=""

# --- the example host, built outside the source tree against the installed files ----
cp -r "$usr/share/doc/ModbusRTU_All/examples" "$work/example"
check example-find-package bash -c "cmake -S '$work/example' -B '$work/example-build' -G Ninja \
  -DCMAKE_PREFIX_PATH='$usr' -DCMAKE_C_FLAGS='-Wall -Wextra -Werror' && cmake --build '$work/example-build'"
# Its defaults are the installed module and map, which the package's config file names.
check example-find-package-runs bash "$src/tests/product/example_host_test.sh" "$work/example-build/example_host" \
  "$usr/bin/mbsim" "$usr/share/ModbusRTU_All/maps"
pc() { PKG_CONFIG_PATH="$usr/lib/pkgconfig" pkg-config "$@" ModbusRTU_All; }
check pkg-config-version bash -c "[ \"\$(PKG_CONFIG_PATH='$usr/lib/pkgconfig' pkg-config --modversion ModbusRTU_All)\" = '$version' ]"
check example-pkg-config cc -std=c99 -Wall -Wextra -Werror $(pc --cflags) -o "$work/example_host_pc" \
  "$work/example/host.c" $(pc --libs) -ldl
check example-pkg-config-runs bash "$src/tests/product/example_host_test.sh" "$work/example_host_pc" \
  "$usr/bin/mbsim" "$(pc --variable=mapdir)" "$(pc --variable=module)"
finish
