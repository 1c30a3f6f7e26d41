# model_maps: the module's map loading, tag conversion and merge check
# against the plain model of tests/model/map_model.cpp, on generated maps.
# It loads the built module as a runtime does and reads the RegMap the
# module publishes (its MaxReadLen and MaxSpacing) through regmap.h.
if(MBRTU_TESTS AND TARGET ModbusRTU_All AND NOT WIN32)
  add_executable(model_maps
    ${CMAKE_CURRENT_LIST_DIR}/map_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/map_gen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/map_diff.cpp)
  target_include_directories(model_maps PRIVATE ${PROJECT_BINARY_DIR}/layers/regmap)
  target_link_libraries(model_maps PRIVATE mbrtu_abi ${CMAKE_DL_LIBS})
  target_compile_definitions(model_maps PRIVATE MBRTU_MODULE_PATH="$<TARGET_FILE:ModbusRTU_All>"
    MBRTU_SAMPLE_MAP="${PROJECT_SOURCE_DIR}/maps/ModbusRegMap.xml")
  add_dependencies(model_maps ModbusRTU_All)
  # pugixml, where installed, reads the well-formed maps a third time.
  find_package(pugixml QUIET)
  if(pugixml_FOUND)
    target_link_libraries(model_maps PRIVATE pugixml::pugixml)
    target_compile_definitions(model_maps PRIVATE MAPMODEL_PUGIXML)
  endif()
  # 20,000 maps in a few seconds; fewer under the sanitizers.
  if(MBRTU_SANITIZE)
    set(count 3000)
  else()
    set(count 20000)
  endif()
  add_test(NAME MapModel.ModuleAgreesWithTheModelOnGeneratedMaps COMMAND model_maps --seed 1 --count ${count})
  set_tests_properties(MapModel.ModuleAgreesWithTheModelOnGeneratedMaps PROPERTIES LABELS module TIMEOUT 120)
endif()
