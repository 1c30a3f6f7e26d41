#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the normal
# build, the AddressSanitizer/UndefinedBehaviorSanitizer build, the module's
# thread tests under ThreadSanitizer, a short run
# of each fuzz target on its seed corpus, the Win32 and Win64 builds under
# Wine, the demo on a build that sees none of the optional packages, the
# Debian package installed into an empty root and used from there, and the
# README's commands. Every optional part is switched ON explicitly, so a
# missing package fails the run instead of leaving a stage out.
# The format, include and tidy gates run first; with --quick only they and
# the tests labelled unit, module and build run (what loads one layer, the
# built module, the build's own checks), in seconds after the first build;
# with --changed [REV] only they and the tests of the labels that concern
# the change since REV (default HEAD; scripts/changed-labels.sh), slow ones
# aside.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=full
case "${1:-}" in
--quick) mode=quick ;;
--changed)
  mode=changed
  base=${2:-HEAD}
  ;;
"") ;;
*)
  echo "usage: scripts/test.sh [--quick | --changed [REV]]" >&2
  exit 2
  ;;
esac
jobs=${MBRTU_JOBS:-$(nproc)} # MBRTU_JOBS: fewer on a shared machine

# --- packages -------------------------------------------------------------
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libmodbus-dev mbpoll socat pkg-config dpkg-dev file tmux python3
          libpugixml-dev libtinyxml2-dev valgrind  # map_load_bench and bench/callgrind/run.sh only
          python3-pymodbus                        # a peer we did not write, for mbhost ident, id and diag
          lintian man-db                  # the Debian package and its manual pages (package_test.sh)
          clang-format clang-tidy)        # the format and tidy gates
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
if [ -x scripts/test-extra-packages.sh ]; then
  scripts/test-extra-packages.sh
fi

# --- gates: formatting and the layering's include arrows ----------------------
bash scripts/check-format.sh
bash scripts/check-includes.sh

# --- normal build -----------------------------------------------------------
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMBRTU_WERROR=ON \
  -DMBRTU_TESTS=ON -DMBRTU_BENCH=ON -DMBRTU_PEER_TESTS=ON >/dev/null
cmake --build build/release -j "$jobs"
bash scripts/check-tidy.sh build/release # the bug-prone checks of .clang-tidy
if [ "$mode" = quick ]; then
  ctest --test-dir build/release --output-on-failure -j "$jobs" -L '^(unit|module|build)$'
  exit 0
fi
if [ "$mode" = changed ]; then
  labels=$(bash scripts/changed-labels.sh --base "$base" | paste -sd '|' -)
  if [ -z "$labels" ]; then
    echo "changed: no test concerns the change since $base"
    exit 0
  fi
  echo "changed since $base: the tests labelled ${labels//|/, } (slow ones aside)"
  ctest --test-dir build/release --output-on-failure -j "$jobs" -L "^($labels)\$" -LE '^slow$'
  exit 0
fi
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300 | tee build/release/ctest.log

# --- sanitizers -------------------------------------------------------------
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMBRTU_SANITIZE=ON \
  -DMBRTU_TESTS=ON -DMBRTU_BENCH=OFF -DMBRTU_PEER_TESTS=ON >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600 | tee build/asan/ctest.log

# --- ThreadSanitizer: connections started and released on many threads -------
# A small build of the module and its module tests alone, some seconds.
tsan_passed=0
tsan_failed=0
if MBRTU_JOBS=$jobs bash scripts/tsan-module.sh >build/tsan-module.log 2>&1; then
  tsan_passed=1
  echo "tsan: ok"
else
  tsan_failed=1
  echo "tsan: FAILED"
  tail -n 40 build/tsan-module.log
fi

# --- fuzz targets: a short fixed run each ------------------------------------
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMBRTU_SANITIZE=ON -DMBRTU_FUZZ=ON -DMBRTU_TESTS=OFF -DMBRTU_BENCH=OFF -DMBRTU_TOOLS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
fuzz_passed=0
fuzz_failed=0
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$root/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
  if "$target" -runs=20000 -max_len=4096 -seed=1 "$work" >"build/fuzz/$name.log" 2>&1; then
    fuzz_passed=$((fuzz_passed + 1))
  else
    fuzz_failed=$((fuzz_failed + 1))
    tail -n 40 "build/fuzz/$name.log"
  fi
  rm -rf "$work"
done
echo "fuzz: $fuzz_passed passed, $fuzz_failed failed"

# --- Windows builds: the module for i686 and x86-64, its tests under Wine ----
# Each build makes and uses its own Wine prefix (build/<preset>/wineprefix).
# The checks of the DLL's export table and imports run as tests there too.
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
  ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 300 | tee "build/$preset/ctest.log"
  "build/$preset/wine-run.sh" --stop || true
done

# --- the demo on a bare machine ---------------------------------------------------
# A build that is refused every optional package (GoogleTest, Google
# Benchmark, pkg-config and so libmodbus) stands for a machine with only
# the compiler, CMake and Ninja: the README's first command must still print
# the demo there, and what it built must install (the README installs next).
bare_passed=0
bare_failed=0
rm -rf build/bare
if MBRTU_DEMO_BUILD=build/bare bash scripts/demo.sh -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON >build/bare-demo.log 2>&1 &&
  [ ! -d build/bare/tests ] && [ ! -d build/bare/bench ] &&
  grep -q 'W:D103 .*103' build/bare-demo.log && grep -q '== done' build/bare-demo.log &&
  cmake --install build/bare --prefix build/bare/installed >>build/bare-demo.log 2>&1; then
  bare_passed=1
  echo "bare demo: ok"
else
  bare_failed=1
  echo "bare demo: FAILED"
  tail -n 40 build/bare-demo.log
fi

# --- the Debian package, installed into an empty root and used from there --------
bash tests/product/package_test.sh build/release | tee build/release/package.log || true

# --- the README's commands, as written -----------------------------------------------
readme_passed=0
readme_failed=0
if bash tests/product/readme_test.sh >build/release/readme.log 2>&1; then
  readme_passed=1
  tail -n 1 build/release/readme.log
else
  readme_failed=1
  echo "readme: FAILED"
  tail -n 40 build/release/readme.log
fi

# --- one closing count over everything that ran -----------------------------
# CTest counts a skipped test among those that did not fail; it is counted
# apart here.
count() { sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -n 1; }
skipped() { grep -c '(Skipped)$' "$1" || true; }
read -r rf rt <<<"$(count build/release/ctest.log)"
read -r af at <<<"$(count build/asan/ctest.log)"
read -r w32f w32t <<<"$(count build/win32/ctest.log)"
read -r w64f w64t <<<"$(count build/win64/ctest.log)"
rs=$(skipped build/release/ctest.log)
as=$(skipped build/asan/ctest.log)
w32s=$(skipped build/win32/ctest.log)
w64s=$(skipped build/win64/ctest.log)
read -r pp pf <<<"$(sed -n 's/^package: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' build/release/package.log)"
pp=${pp:-0}
pf=${pf:-1}
skipped_all=$((rs + as + w32s + w64s))
passed=$(( (rt - rf - rs) + (at - af - as) + fuzz_passed + (w32t - w32f - w32s) + (w64t - w64f - w64s) \
  + tsan_passed + bare_passed + pp + readme_passed ))
failed=$(( rf + af + tsan_failed + fuzz_failed + w32f + w64f + bare_failed + pf + readme_failed ))
if [ "$skipped_all" -gt 0 ]; then
  echo "total: $passed passed, $failed failed, $skipped_all skipped"
else
  echo "total: $passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
