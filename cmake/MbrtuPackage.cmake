# The Debian package: cpack -G DEB in the build directory gives
# ModbusRTU_All-<version>-Linux.deb (package modbusrtu-all) with what
# cmake/MbrtuInstall.cmake installs, under /usr.
set(CPACK_PACKAGE_NAME ModbusRTU_All)
set(CPACK_PACKAGE_VENDOR "ModbusRTU_All developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Modbus RTU master driver module for operator-panel runtimes, with mbhost and mbsim")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_DEBIAN_PACKAGE_NAME modbusrtu-all)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ModbusRTU_All developers <modbusrtu@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Dependencies on the C and C++ runtimes, from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
