# The packages CPack makes in a build directory:
#   cpack -G DEB  modbusrtu-all_<version>_<arch>.deb, everything under /usr,
#                 stripped, with the debug symbols in
#                 modbusrtu-all-dbgsym_<version>_<arch>.ddeb
#   cpack -G ZIP  (Windows builds) ModbusRTU_All-<version>-win32.zip or
#                 -win64.zip: bin/ (the DLL, mbhost.exe), include/, share/
#                 (the sample map, the docs, the example host), stripped
# The Debian files (copyright, changelog, the ldconfig trigger, lintian's
# overrides with their reasons, the mending of CMake's -dbgsym package)
# are in cmake/debian/.
set(CPACK_PACKAGE_NAME ModbusRTU_All)
set(CPACK_PACKAGE_VENDOR "ModbusRTU_All developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Modbus RTU master driver module for HMI runtimes")
set(CPACK_SOURCE_GENERATOR "")
set(MBRTU_PACKAGE_MAINTAINER "ModbusRTU_All developers <modbusrtu-all@example.org>" CACHE STRING
  "The Maintainer field of the Debian package (a distributor puts its own)")

# The copyright file, in the Debian package and the Windows archive alike.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${MBRTU_INSTALL_DOCDIR})

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME ${MBRTU_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MBRTU_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What `apt show` prints under the synopsis; CPack indents each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A plug-in module that an operator-panel (HMI) runtime loads to read and
write PLC data over a Modbus RTU serial line: PLC tag addresses (D100,
M10, Y17) become Modbus addresses through a register-map file.

Also mbhost, a command-line host that loads the module as a runtime does
(read, write, poll with CSV, scan, map checks), and mbsim, a Modbus RTU
slave simulator on a pseudo-terminal, a serial device or TCP.")
# Dependencies on the C and C++ runtimes, from the binaries themselves; the
# shlibs file of the module, and the trigger that runs ldconfig.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Stripped binaries in the package, their debug symbols in the -dbgsym one.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/mend-dbgsym.cmake)

# The changelog (gzip -9n, as Debian has it) and lintian's overrides.
if(MBRTU_GZIP)
  set(changelog ${PROJECT_BINARY_DIR}/generated/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${MBRTU_GZIP} -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${changelog}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(mbrtu_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${MBRTU_INSTALL_DOCDIR})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${MBRTU_PACKAGE_NAME})
if(TARGET mbrtu_changelog)
  add_dependencies(mbrtu_product mbrtu_changelog)
endif()
include(CPack)
