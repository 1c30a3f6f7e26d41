# What each optional part of the build needs, found once here. The module,
# mbhost and mbsim need only the compiler, CMake and Ninja; the tests, the
# benchmarks and the peer tests against libmodbus and mbpoll each need
# packages of their own. Each of those options takes ON (the packages must be
# there: configure fails without them), OFF, or AUTO (the default: on when
# the packages are found, else off with a note of what to install).
# scripts/test.sh sets every option ON, so a missing package fails the run;
# MBRTU_<PART>_REQUIRED tells a part's own CMakeLists.txt that it was asked
# for explicitly (so a benchmark with extra packages fails instead of
# leaving itself out).

function(mbrtu_tristate name doc)
  set(${name} AUTO CACHE STRING "${doc}: ON, OFF or AUTO (on when its packages are found)")
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# Turns option NAME into a plain ON or OFF: FOUND says whether its packages
# are there, WHAT names them for the message.
function(mbrtu_resolve name found what)
  string(TOUPPER "${${name}}" value)
  if(value STREQUAL "AUTO")
    if(found)
      set(${name} ON PARENT_SCOPE)
    else()
      message(STATUS "${name} is off: ${what} not found")
      set(${name} OFF PARENT_SCOPE)
    endif()
  elseif(${name})
    if(NOT found)
      message(FATAL_ERROR "${name} is ON but ${what} was not found")
    endif()
    set(${name} ON PARENT_SCOPE)
    # Asked for explicitly: a part with packages of its own fails the
    # configure without them instead of leaving itself out.
    set(${name}_REQUIRED TRUE PARENT_SCOPE)
  else()
    set(${name} OFF PARENT_SCOPE)
  endif()
endfunction()

# Whether option NAME asks for its part at all (ON or AUTO).
function(mbrtu_wanted name out)
  string(TOUPPER "${${name}}" value)
  if(value STREQUAL "AUTO" OR value)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

mbrtu_tristate(MBRTU_TESTS "Build the tests (GoogleTest and GoogleMock)")
mbrtu_tristate(MBRTU_BENCH "Build the benchmarks (Google Benchmark)")
mbrtu_tristate(MBRTU_PEER_TESTS "Build the tests against libmodbus and mbpoll (libmodbus, pkg-config, mbpoll)")

# GoogleTest: Debian's libgtest-dev and libgmock-dev, or for a cross build its
# sources in /usr/src/googletest (googletest), compiled with the cross compiler.
mbrtu_wanted(MBRTU_TESTS mbrtu_want_tests)
mbrtu_wanted(MBRTU_BENCH mbrtu_want_bench)
mbrtu_wanted(MBRTU_PEER_TESTS mbrtu_want_peers)
if(mbrtu_want_tests)
  if(CMAKE_CROSSCOMPILING)
    set(MBRTU_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
    set(mbrtu_have_gtest FALSE)
    if(EXISTS ${MBRTU_GTEST_SOURCE_DIR}/CMakeLists.txt)
      set(mbrtu_have_gtest TRUE)
    endif()
    mbrtu_resolve(MBRTU_TESTS "${mbrtu_have_gtest}" "GoogleTest's sources in ${MBRTU_GTEST_SOURCE_DIR} (apt-get install googletest)")
  else()
    find_package(GTest QUIET)
    set(mbrtu_have_gtest FALSE)
    if(TARGET GTest::gtest AND TARGET GTest::gmock)
      set(mbrtu_have_gtest TRUE)
    endif()
    mbrtu_resolve(MBRTU_TESTS "${mbrtu_have_gtest}" "GoogleTest and GoogleMock (apt-get install libgtest-dev libgmock-dev)")
  endif()
else()
  set(MBRTU_TESTS OFF)
endif()

# Google Benchmark; the benchmarks are native only.
if(mbrtu_want_bench AND NOT WIN32)
  find_package(benchmark QUIET)
  mbrtu_resolve(MBRTU_BENCH "${benchmark_FOUND}" "Google Benchmark (apt-get install libbenchmark-dev)")
else()
  set(MBRTU_BENCH OFF)
endif()

# libmodbus (through pkg-config) and mbpoll: independent Modbus peers for the
# integration tests and the line benchmark. Native only, and only with tests
# or benchmarks to use them.
if(mbrtu_want_peers AND NOT WIN32 AND (MBRTU_TESTS OR MBRTU_BENCH))
  set(mbrtu_have_peers FALSE)
  find_package(PkgConfig QUIET)
  find_package(Threads QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(MODBUS QUIET IMPORTED_TARGET GLOBAL libmodbus)
  endif()
  find_program(MBPOLL_PROGRAM mbpoll)
  string(TOUPPER "${MBRTU_PEER_TESTS}" mbrtu_peer_value)
  if(MODBUS_FOUND AND Threads_FOUND AND (MBPOLL_PROGRAM OR mbrtu_peer_value STREQUAL "AUTO"))
    set(mbrtu_have_peers TRUE)
  endif()
  mbrtu_resolve(MBRTU_PEER_TESTS "${mbrtu_have_peers}"
    "libmodbus through pkg-config and mbpoll (apt-get install libmodbus-dev pkg-config mbpoll)")
  if(NOT MBPOLL_PROGRAM)
    set(MBPOLL_PROGRAM "") # AUTO without mbpoll: its tests report themselves skipped
  endif()
else()
  # Windows builds: the COM port tests use the peers of the native build.
  set(MBRTU_PEER_TESTS OFF)
endif()
