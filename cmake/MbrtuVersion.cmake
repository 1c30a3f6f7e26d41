# The version: PROJECT_VERSION of the top-level project() call, in a
# generated header (mbrtu/version.h, target mbrtu_version), in the module's
# file name and SONAME (libModbusRTU_All.so.1.0.0, SONAME .so.1), and on
# Windows in a VERSIONINFO resource of the DLL and of each executable.

set(MBRTU_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/version.h.in
  ${MBRTU_GENERATED_INCLUDE_DIR}/mbrtu/version.h @ONLY)
add_library(mbrtu_version INTERFACE)
target_include_directories(mbrtu_version INTERFACE ${MBRTU_GENERATED_INCLUDE_DIR})

if(WIN32)
  enable_language(RC)
  # windres takes the defines and include directories, not the compiler
  # options that add_compile_options gives every source.
  set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> -O coff <DEFINES> <INCLUDES> <SOURCE> <OBJECT>")
endif()

set_target_properties(ModbusRTU_All PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

# mbrtu_version_resource(TARGET DESCRIPTION): on Windows, compiles a
# VERSIONINFO resource for TARGET into it; elsewhere nothing.
function(mbrtu_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(MBRTU_RC_TYPE VFT_DLL)
    set(MBRTU_RC_FILE ${name}.dll)
  else()
    set(MBRTU_RC_TYPE VFT_APP)
    set(MBRTU_RC_FILE ${name}.exe)
  endif()
  set(MBRTU_RC_NAME ${name})
  set(MBRTU_RC_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
