#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the normal
# build, the AddressSanitizer/UndefinedBehaviorSanitizer build, and a short
# run of each fuzz target on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

# --- packages -------------------------------------------------------------
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libmodbus-dev mbpoll socat pkg-config tmux)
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

# --- normal build -----------------------------------------------------------
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMBRTU_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300 | tee build/release/ctest.log

# --- sanitizers -------------------------------------------------------------
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMBRTU_SANITIZE=ON -DMBRTU_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600 | tee build/asan/ctest.log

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

# --- one closing count over everything that ran -----------------------------
count() { sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -n 1; }
read -r rf rt <<<"$(count build/release/ctest.log)"
read -r af at <<<"$(count build/asan/ctest.log)"
read -r w32f w32t <<<"$(count build/win32/ctest.log)"
read -r w64f w64t <<<"$(count build/win64/ctest.log)"
passed=$(( (rt - rf) + (at - af) + fuzz_passed + (w32t - w32f) + (w64t - w64f) ))
failed=$(( rf + af + fuzz_failed + w32f + w64f ))
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
