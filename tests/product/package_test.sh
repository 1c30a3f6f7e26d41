#!/usr/bin/env bash
# The product as a user installs it: builds the Debian package of a build
# directory with CPack, checks it as a distribution would (lintian with no
# error and no warning that has no written override, stripped binaries
# whose debug symbols are in the -dbgsym package), installs it with dpkg -i
# in a disposable copy of the machine (tests/product/dpkg_install.sh: the
# maintainer scripts, the ldconfig trigger, man mbhost, a read, dpkg -r),
# unpacks it into an empty root (dpkg -x: the files of the package and
# nothing else), and uses the installed files alone: the tree, the manual pages (rendered without a
# warning, every option and command of --help in them), mbhost --version,
# reads through the installed mbhost and module against the installed
# mbsim, the installed headers compiled on their own, and the example host
# built outside the source tree against the installed header, once through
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
rm -f "$build"/modbusrtu-all*_*.deb "$build"/modbusrtu-all*_*.ddeb
check cpack bash -c "cd '$build' && cpack -G DEB"
deb=$(ls "$build"/modbusrtu-all_"$version"_*.deb 2>/dev/null | head -n 1)
dbgsym=$(ls "$build"/modbusrtu-all-dbgsym_"$version"_*.ddeb 2>/dev/null | head -n 1)
check deb-fields bash -c "dpkg-deb -f '$deb' Package Version | tr '\n' ' ' | grep -qx 'Package: modbusrtu-all Version: $version '"
# Overrides carry their reasons (cmake/debian/lintian-overrides); anything
# else at warning level or above fails.
check lintian lintian --fail-on error,warning "$deb"
check lintian-dbgsym lintian --fail-on error,warning "$dbgsym"
# Installed for real, in a disposable copy of this machine (skipped where
# no mount namespace can be made).
dpkg_install() {
  local rc=0
  bash "$src/tests/product/dpkg_install.sh" "$deb" || rc=$?
  [ "$rc" -eq 77 ] && echo "skipped: no mount namespace or overlay" && return 0
  return "$rc"
}
check dpkg-install dpkg_install
check unpack dpkg -x "$deb" "$root"
[ -d "$root/usr" ] || finish
usr=$root/usr
libdir=$(sed -n 's/^MBRTU_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
doc=share/doc/modbusrtu-all

tree_files=(bin/mbhost bin/mbsim include/mbrtu/host.h include/mbrtu/tables.h include/mbrtu/version.h
  "$libdir/libModbusRTU_All.so" "$libdir/libModbusRTU_All.so.${version%%.*}" "$libdir/libModbusRTU_All.so.$version"
  "$libdir/cmake/ModbusRTU_All/ModbusRTU_AllConfig.cmake" "$libdir/cmake/ModbusRTU_All/ModbusRTU_AllConfigVersion.cmake"
  "$libdir/pkgconfig/ModbusRTU_All.pc" share/ModbusRTU_All/maps/ModbusRegMap.xml
  share/ModbusRTU_All/mbhost-plain/ModbusRegMap.xml
  share/man/man1/mbhost.1.gz share/man/man1/mbsim.1.gz
  $doc/README.md $doc/copyright $doc/changelog.gz $doc/docs/host-contract.md
  $doc/examples/host.c $doc/examples/CMakeLists.txt)
tree_ok() {
  local f
  for f in "${tree_files[@]}"; do
    [ -e "$usr/$f" ] || { echo "missing: $f"; return 1; }
  done
}
check tree tree_ok
check soname bash -c "objdump -p '$usr/$libdir/libModbusRTU_All.so.$version' | grep -q 'SONAME *libModbusRTU_All.so.${version%%.*}$'"
check exports-plc-init-alone bash -c \
  "[ \"\$(nm -D --defined-only '$usr/$libdir/libModbusRTU_All.so' | awk '\$2 ~ /^[TtDdBbWw]\$/ {print \$3}')\" = PLC_Init ]"
# mbhost and the module load libc alone (and the dynamic loader, there
# anyway): mbhost carries the C++ runtime (cmake/MbrtuLean.cmake), which
# start-up would otherwise map and link.
needs_libc_alone() {
  local f needed
  for f in bin/mbhost "$libdir/libModbusRTU_All.so.$version"; do
    needed=$(objdump -p "$usr/$f" | awk '$1 == "NEEDED" && $2 !~ /^ld-linux/ { print $2 }')
    [ "$needed" = libc.so.6 ] || { echo "$f needs" $needed; return 1; }
  done
}
check needs-libc-alone needs_libc_alone
# Each binary stripped, and its debug file (by build ID) in the -dbgsym package.
stripped_with_dbgsym() {
  local f id listing
  listing=$(dpkg-deb -c "$dbgsym") || return 1
  for f in bin/mbhost bin/mbsim "$libdir/libModbusRTU_All.so.$version"; do
    file -b "$usr/$f" | grep -q ', stripped' || { echo "not stripped: $f"; return 1; }
    id=$(readelf -n "$usr/$f" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$listing" || { echo "no debug file: $f ($id)"; return 1; }
  done
}
check stripped-with-dbgsym stripped_with_dbgsym
# The headers as installed stand alone (tables.h names host.h, version.h nothing).
headers_compile() {
  printf '#include <mbrtu/tables.h>\n#include <mbrtu/version.h>\nint main(void) { return MB_FC_READ_COILS - 1; }\n' >"$work/headers.c"
  cc -std=c99 -Wall -Wextra -Werror -I"$usr/include" -o "$work/headers" "$work/headers.c"
}
check headers-stand-alone headers_compile

# --- the manual pages -------------------------------------------------------------
# Rendered without a warning by man itself, and holding every option and
# command that --help lists (the page is written from it at build time).
man_page_ok() { # TOOL
  local tool=$1 page text name
  page=$usr/share/man/man1/$tool.1.gz
  text=$(MANWIDTH=200 man --warnings -l "$page" 2>"$work/$tool-man.err") || return 1
  [ ! -s "$work/$tool-man.err" ] || { cat "$work/$tool-man.err"; return 1; }
  for name in $("$usr/bin/$tool" --help | sed -n 's/^  \(--[a-z0-9-]*\|[a-z]\+\)\( .*\)\?$/\1/p'); do
    grep -q -- "^ *$name\b" <<<"$text" || { echo "$tool(1) lacks $name"; return 1; }
  done
}
check man-mbhost man_page_ok mbhost
check man-mbsim man_page_ok mbsim
check man-by-name bash -c "MANPATH='$usr/share/man' man -P cat mbhost | grep -q '^SYNOPSIS'"

# --- the installed tools ------------------------------------------------------------
check mbhost-version bash -c "'$usr/bin/mbhost' --version | grep -qx 'mbhost $version (module $usr/bin/../$libdir/libModbusRTU_All.so)'"
# The README's relative --map, outside the source tree: the message names the installed sample.
map_names_installed_sample() {
  local out args
  for args in "--map maps/ModbusRegMap.xml --plc GenericModbus convert W:D100" "check maps/ModbusRegMap.xml"; do
    # shellcheck disable=SC2086 # the words of $args are the command line
    if out=$(cd "$work" && "$usr/bin/mbhost" $args 2>&1); then
      echo "a missing map was accepted: mbhost $args: $out"
      return 1
    fi
    grep -F "the sample map is installed as $usr/bin/../share/ModbusRTU_All/maps/ModbusRegMap.xml" <<<"$out" ||
      { echo "mbhost $args: $out"; return 1; }
  done
}
check map-names-installed-sample map_names_installed_sample
check mbsim-version bash -c "'$usr/bin/mbsim' --version | grep -qx 'mbsim $version'"

"$usr/bin/mbsim" --station 1,2 --init index >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/sim.out" ] && break
  sleep 0.05
done
pty=$(head -n 1 "$work/sim.out")
map=$usr/share/ModbusRTU_All/maps/ModbusRegMap.xml
# The README's first field command: a plain address, no map.
check installed-read-plain bash -c "'$usr/bin/mbhost' --port '$pty' read hr:0 10 | grep -Eq 'hr:9[^0-9]+9([^0-9]|$)'"
# ... through the map installed beside it: no temporary directory is made (TMPDIR names none that exists).
check installed-plain-map bash -c "TMPDIR='$work/absent' '$usr/bin/mbhost' --port '$pty' read hr:5 | grep -Eq 'hr:5[^0-9]+5([^0-9]|$)'"
# The demo's first read: four holding registers from D100, preset to their addresses.
check installed-read bash -c "'$usr/bin/mbhost' --port '$pty' --map '$map' --plc GenericModbus read W:D100 4 | grep -Eq 'W:D103[^0-9]+103([^0-9]|$)'"
check installed-write bash -c "'$usr/bin/mbhost' --port '$pty' --map '$map' --plc GenericModbus write W:D100 1234 &&
  '$usr/bin/mbhost' --port '$pty' --map '$map' --plc GenericModbus read W:D100 | grep -Eq 'W:D100[^0-9]+1234([^0-9]|$)'"
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=""

# --- the example host, built outside the source tree against the installed files ----
cp -r "$usr/$doc/examples" "$work/example"
check example-find-package bash -c "cmake -S '$work/example' -B '$work/example-build' -G Ninja \
  -DCMAKE_PREFIX_PATH='$usr' -DCMAKE_C_FLAGS='-Wall -Wextra -Werror' && cmake --build '$work/example-build'"
# Its defaults are the installed module and map, which the package's config file names.
check example-find-package-runs bash "$src/tests/product/example_host_test.sh" "$work/example-build/example_host" \
  "$usr/bin/mbsim" "$usr/share/ModbusRTU_All/maps"
pc() { PKG_CONFIG_PATH="$usr/$libdir/pkgconfig" pkg-config "$@" ModbusRTU_All; }
check pkg-config-version bash -c "[ \"\$(PKG_CONFIG_PATH='$usr/$libdir/pkgconfig' pkg-config --modversion ModbusRTU_All)\" = '$version' ]"
check example-pkg-config cc -std=c99 -Wall -Wextra -Werror $(pc --cflags) -o "$work/example_host_pc" \
  "$work/example/host.c" $(pc --libs) -ldl
check example-pkg-config-runs bash "$src/tests/product/example_host_test.sh" "$work/example_host_pc" \
  "$usr/bin/mbsim" "$(pc --variable=mapdir)" "$(pc --variable=module)"
finish
