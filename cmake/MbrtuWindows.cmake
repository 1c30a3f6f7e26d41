# Settings of the Windows builds (mingw-w64 cross compilers, tests under Wine).
# Included by the top-level CMakeLists.txt after the module target exists and
# before any test or tool is added.

# The runtime loads the module by its plain name, without the "lib" prefix.
set_target_properties(ModbusRTU_All PROPERTIES PREFIX "" IMPORT_PREFIX "")

# Every program and the module carry their own copy of the compiler's runtime
# (libgcc, libstdc++, winpthread), so they load without any DLL beside them.
set(MBRTU_STATIC_RUNTIME -static-libgcc -static-libstdc++ -static)
add_link_options(${MBRTU_STATIC_RUNTIME})
# Only what is marked for export leaves the module.
target_link_options(ModbusRTU_All PRIVATE ${MBRTU_STATIC_RUNTIME} -Wl,--exclude-all-symbols)

if(MBRTU_BENCH)
  message(STATUS "Windows build: benchmarks are not built")
  set(MBRTU_BENCH OFF)
endif()
if(MBRTU_FUZZ)
  message(FATAL_ERROR "Windows build: the libFuzzer targets build on the POSIX side only")
endif()

# Tests run under Wine, in a prefix that belongs to this build directory so a
# run never depends on a prefix left on the machine.
if(CMAKE_CROSSCOMPILING AND MBRTU_TESTS)
  find_program(MBRTU_WINE wine REQUIRED)
  find_program(MBRTU_WINEBOOT wineboot REQUIRED)
  find_program(MBRTU_WINESERVER wineserver REQUIRED)
  set(MBRTU_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  # The drive under which a Wine prefix shows the Unix root, for paths of the
  # build tree compiled into test programs.
  set(MBRTU_WINE_DRIVE "Z:")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh --test)

  # wineboot -i once; system.reg is the last file it writes.
  add_custom_command(OUTPUT ${MBRTU_WINEPREFIX}/system.reg
    COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --boot
    COMMENT "Creating the Wine prefix ${MBRTU_WINEPREFIX}"
    VERBATIM)
  add_custom_target(wineprefix ALL DEPENDS ${MBRTU_WINEPREFIX}/system.reg)
endif()

# The module as a runtime meets it: the right object format, PLC_Init alone
# in its export table (undecorated, also in the 32-bit build), and imports
# only from DLLs that every Windows has.
if(MBRTU_TESTS)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(MBRTU_PE_FORMAT pei-i386)
  else()
    set(MBRTU_PE_FORMAT pei-x86-64)
  endif()
  set(MBRTU_SYSTEM_DLLS KERNEL32.dll msvcrt.dll)
  add_test(NAME ModuleImage.ExportsPlcInitAloneAndNeedsNoRuntimeDlls
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DIMAGE=$<TARGET_FILE:ModbusRTU_All>
      -DFORMAT=${MBRTU_PE_FORMAT} -DEXPORTS=PLC_Init "-DIMPORTS=${MBRTU_SYSTEM_DLLS}"
      -P ${CMAKE_CURRENT_LIST_DIR}/CheckPeImage.cmake)
  set_tests_properties(ModuleImage.ExportsPlcInitAloneAndNeedsNoRuntimeDlls PROPERTIES LABELS windows)
endif()
