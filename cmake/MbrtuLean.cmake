# A program that starts as cheaply as the C tools beside it (mbpoll): the
# C++ runtime linked in, so that the dynamic loader maps and links libc
# alone (libstdc++.so alone costs a third of a short run's instructions
# and a megabyte of resident pages), only the functions reached kept, and
# no library named that nothing uses. The module stays a shared object
# loaded with dlopen; it needs libc only. docs/performance.md, "Start-up",
# has the figures; bench/startup/measure.sh measures them.
#
#   mbrtu_lean_program(PROGRAM [LIBRARY...])
# LIBRARY: the static libraries of the program's own code, compiled with a
# section per function so that the linker can drop what is not reached.
function(mbrtu_lean_program program)
  # Windows programs are static already (cmake/MbrtuWindows.cmake); the
  # sanitizers want the shared runtime they intercept.
  if(WIN32 OR MBRTU_SANITIZE)
    return()
  endif()
  foreach(target ${program} ${ARGN})
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endforeach()
  target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc
    LINKER:--as-needed LINKER:-O1 LINKER:--gc-sections)
endfunction()
