# Cross build for 32-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MBRTU_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MBRTU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MBRTU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MBRTU_MINGW_TRIPLE}-windres)

# SSE2 arithmetic instead of the x87 unit: x87 keeps float and double
# intermediates at 80 bits, and g++ does not round them back on assignment in
# C++, so results that depend on single-precision rounding (the hunt's attempt
# count at 2500 or 5000 bit/s) would differ from every other build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_FIND_ROOT_PATH /usr/${MBRTU_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
