# What `cmake --install` puts where, the CMake package and the pkg-config
# file of hosts that compile against mbrtu/host.h, the manual pages, and
# the Debian package and Windows archive (cmake/MbrtuPackage.cmake).
# Included by the top-level CMakeLists.txt once every target exists.
#
#   lib/<triplet>/libModbusRTU_All.so*  the module, in the multiarch directory
#                                   where the compiler has one (lib/ else;
#                                   Windows: bin/ModbusRTU_All.dll, beside
#                                   mbhost.exe)
#   include/mbrtu/host.h, version.h, tables.h  the host contract
#   bin/mbhost, bin/mbsim           the tools; mbhost finds the module and the
#                                   sample map relative to itself
#   share/man/man1/                 mbhost.1.gz, mbsim.1.gz
#   share/ModbusRTU_All/maps/       the sample register map
#   share/doc/modbusrtu-all/        README.md, docs/, examples/, copyright,
#                                   changelog.gz
#   lib/<triplet>/cmake/ModbusRTU_All/   find_package(ModbusRTU_All)
#   lib/<triplet>/pkgconfig/ModbusRTU_All.pc  pkg-config
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The Debian package's name, which also names the documentation directory.
set(MBRTU_PACKAGE_NAME modbusrtu-all)
# GNUInstallDirs gives the multiarch directory (lib/x86_64-linux-gnu) only
# to a build configured for the prefix /usr, while the Debian package comes
# from a build of any prefix: the directory is chosen here, once, the same
# for every prefix, so the package and `cmake --install` agree.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE)
  set(MBRTU_DEFAULT_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(MBRTU_DEFAULT_LIBDIR lib)
endif()
set(MBRTU_INSTALL_LIBDIR ${MBRTU_DEFAULT_LIBDIR} CACHE PATH
  "Directory under the prefix of the module, the CMake package and the pkg-config file")
set(MBRTU_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MBRTU_PACKAGE_NAME})

set(MBRTU_INSTALL_MAPDIR ${CMAKE_INSTALL_DATADIR}/ModbusRTU_All/maps)
set(MBRTU_INSTALL_PLAINDIR ${CMAKE_INSTALL_DATADIR}/ModbusRTU_All/mbhost-plain) # mbhost's own map
set(MBRTU_INSTALL_CMAKEDIR ${MBRTU_INSTALL_LIBDIR}/cmake/ModbusRTU_All)
if(WIN32)
  set(MBRTU_INSTALL_MODULE_DIR ${CMAKE_INSTALL_BINDIR})
  set(MBRTU_INSTALL_MODULE ${CMAKE_INSTALL_BINDIR}/ModbusRTU_All.dll)
else()
  set(MBRTU_INSTALL_MODULE_DIR ${MBRTU_INSTALL_LIBDIR})
  set(MBRTU_INSTALL_MODULE ${MBRTU_INSTALL_LIBDIR}/libModbusRTU_All.so)
endif()

# The header target of the source tree under the name the installed package
# gives it, for the example host built inside this project.
add_library(ModbusRTU_All::host ALIAS mbrtu_abi)

# The tools carry the version, and mbhost looks for the installed module at
# the path from bin/ to the module's directory.
file(RELATIVE_PATH MBRTU_BIN_TO_MODULE_DIR
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${MBRTU_INSTALL_MODULE_DIR})
if(MBRTU_BIN_TO_MODULE_DIR STREQUAL "")
  set(MBRTU_BIN_TO_MODULE_DIR ".")
endif()
foreach(tool mbhost mbsim)
  if(TARGET ${tool})
    target_link_libraries(${tool} PRIVATE mbrtu_version)
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET mbhost)
  mbrtu_version_resource(mbhost "Modbus RTU command-line host of the ModbusRTU_All module")
endif()
if(TARGET mbsim)
  mbrtu_version_resource(mbsim "Modbus RTU slave simulator")
endif()
file(RELATIVE_PATH MBRTU_BIN_TO_MAP_DIR
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${MBRTU_INSTALL_MAPDIR})
file(RELATIVE_PATH MBRTU_BIN_TO_PLAIN_DIR
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${MBRTU_INSTALL_PLAINDIR})
if(TARGET mbhost_module)
  target_compile_definitions(mbhost_module PRIVATE MBRTU_INSTALLED_MODULE_DIR="${MBRTU_BIN_TO_MODULE_DIR}"
    MBRTU_INSTALLED_MAP_DIR="${MBRTU_BIN_TO_MAP_DIR}" MBRTU_INSTALLED_PLAIN_DIR="${MBRTU_BIN_TO_PLAIN_DIR}")
endif()

# Everything `cmake --install` takes, without the tests: what the demo
# builds, so that an install follows it.
add_custom_target(mbrtu_product)
add_dependencies(mbrtu_product ModbusRTU_All)
foreach(target mbhost mbsim)
  if(TARGET ${target})
    add_dependencies(mbrtu_product ${target})
  endif()
endforeach()

# The manual pages, written from each tool's --help at build time
# (cmake/MbrtuManPage.cmake), so the two cannot drift apart.
find_program(MBRTU_GZIP gzip)
set(MBRTU_MAN_DIR ${PROJECT_BINARY_DIR}/man)
foreach(tool mbhost mbsim)
  if(TARGET ${tool} AND NOT CMAKE_CROSSCOMPILING)
    set(page ${MBRTU_MAN_DIR}/${tool}.1)
    set(template ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1.in)
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${tool}> -DTEMPLATE=${template} -DOUTPUT=${page}
        -DVERSION=${PROJECT_VERSION} -DGZIP=${MBRTU_GZIP} -P ${CMAKE_CURRENT_LIST_DIR}/MbrtuManPage.cmake
      DEPENDS ${tool} ${template} ${CMAKE_CURRENT_LIST_DIR}/MbrtuManPage.cmake
      COMMENT "Writing the manual page ${tool}(1) from ${tool} --help"
      VERBATIM)
    add_custom_target(${tool}_man ALL DEPENDS ${page} ${page}.gz)
    add_dependencies(mbrtu_product ${tool}_man)
    if(MBRTU_GZIP)
      install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endif()
endforeach()

install(TARGETS ModbusRTU_All
  LIBRARY DESTINATION ${MBRTU_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/mbrtu/host.h ${PROJECT_SOURCE_DIR}/include/mbrtu/tables.h
  ${MBRTU_GENERATED_INCLUDE_DIR}/mbrtu/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mbrtu)
install(FILES ${PROJECT_SOURCE_DIR}/maps/ModbusRegMap.xml DESTINATION ${MBRTU_INSTALL_MAPDIR})
if(TARGET mbhost)
  install(FILES ${PROJECT_SOURCE_DIR}/maps/mbhost-plain/ModbusRegMap.xml DESTINATION ${MBRTU_INSTALL_PLAINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${MBRTU_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${MBRTU_INSTALL_DOCDIR}/docs PATTERN man EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${MBRTU_INSTALL_DOCDIR}/examples)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/templates/ModbusRTU_AllConfig.cmake.in
  ${PROJECT_BINARY_DIR}/generated/ModbusRTU_AllConfig.cmake
  INSTALL_DESTINATION ${MBRTU_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR MBRTU_INSTALL_MODULE MBRTU_INSTALL_MAPDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/ModbusRTU_AllConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/generated/ModbusRTU_AllConfig.cmake
  ${PROJECT_BINARY_DIR}/generated/ModbusRTU_AllConfigVersion.cmake
  DESTINATION ${MBRTU_INSTALL_CMAKEDIR})

file(RELATIVE_PATH MBRTU_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${MBRTU_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MBRTU_PC_TO_PREFIX "${MBRTU_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/ModbusRTU_All.pc.in
  ${PROJECT_BINARY_DIR}/generated/ModbusRTU_All.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/ModbusRTU_All.pc DESTINATION ${MBRTU_INSTALL_LIBDIR}/pkgconfig)

include(${CMAKE_CURRENT_LIST_DIR}/MbrtuPackage.cmake)
