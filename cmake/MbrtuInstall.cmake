# What `cmake --install` puts where, the CMake package and the pkg-config
# file of hosts that compile against mbrtu/host.h, and the Debian package
# (cmake/MbrtuPackage.cmake). Included by the top-level CMakeLists.txt once
# every target exists.
#
#   lib/libModbusRTU_All.so*        the module (Windows: bin/ModbusRTU_All.dll,
#                                   beside mbhost.exe)
#   include/mbrtu/host.h, version.h the host contract
#   bin/mbhost, bin/mbsim           the tools; mbhost finds the module relative
#                                   to itself
#   share/ModbusRTU_All/maps/       the sample register map
#   share/doc/ModbusRTU_All/        README.md, docs/, examples/
#   lib/cmake/ModbusRTU_All/        find_package(ModbusRTU_All)
#   lib/pkgconfig/ModbusRTU_All.pc  pkg-config
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MBRTU_INSTALL_MAPDIR ${CMAKE_INSTALL_DATADIR}/ModbusRTU_All/maps)
set(MBRTU_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ModbusRTU_All)
if(WIN32)
  set(MBRTU_INSTALL_MODULE_DIR ${CMAKE_INSTALL_BINDIR})
  set(MBRTU_INSTALL_MODULE ${CMAKE_INSTALL_BINDIR}/ModbusRTU_All.dll)
else()
  set(MBRTU_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR})
  set(MBRTU_INSTALL_MODULE ${CMAKE_INSTALL_LIBDIR}/libModbusRTU_All.so)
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
if(TARGET mbhost_module)
  target_compile_definitions(mbhost_module PRIVATE MBRTU_INSTALLED_MODULE_DIR="${MBRTU_BIN_TO_MODULE_DIR}")
endif()

install(TARGETS ModbusRTU_All
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/mbrtu/host.h ${MBRTU_GENERATED_INCLUDE_DIR}/mbrtu/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mbrtu)
install(FILES ${PROJECT_SOURCE_DIR}/maps/ModbusRegMap.xml DESTINATION ${MBRTU_INSTALL_MAPDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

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
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MBRTU_PC_TO_PREFIX "${MBRTU_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/ModbusRTU_All.pc.in
  ${PROJECT_BINARY_DIR}/generated/ModbusRTU_All.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/ModbusRTU_All.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(${CMAKE_CURRENT_LIST_DIR}/MbrtuPackage.cmake)
