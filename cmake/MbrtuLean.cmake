# A program that starts as cheaply as the C tools beside it (mbpoll): the
# C++ runtime linked in, so that the dynamic loader maps and links libc
# alone (libstdc++.so cost a short run a third of its instructions and a
# megabyte of resident pages), only the functions reached kept, and no
# library named that nothing uses. The module stays a shared object loaded
# with dlopen; it needs libc only. docs/performance.md, "Start-up", has the
# figures; bench/startup/measure.sh measures them.
#
#   mbrtu_lean_program(PROGRAM [SMALL LIBRARY...] [FAST LIBRARY...])
# SMALL: the program's libraries compiled for size (-Os), as the program's
# own sources are: their CPU time is nothing beside the start-up, their
# pages are most of its resident code. FAST: those that keep the build's
# -O (the port's per-byte work, which the line benchmarks count). Both get a
# section per function, so that the linker drops what is not reached.
function(mbrtu_lean_program program)
  cmake_parse_arguments(LEAN "" "" "SMALL;FAST" ${ARGN})
  # Windows programs are static already (cmake/MbrtuWindows.cmake); the
  # sanitizers want the shared runtime they intercept.
  if(WIN32 OR MBRTU_SANITIZE)
    return()
  endif()
  foreach(target ${program} ${LEAN_SMALL} ${LEAN_FAST})
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endforeach()
  foreach(target ${program} ${LEAN_SMALL})
    target_compile_options(${target} PRIVATE -Os)
  endforeach()
  target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc
    LINKER:--as-needed LINKER:-O1 LINKER:--gc-sections)
endfunction()
