# One static library per folder under src/. Sources are globbed so that a layer's files can be
# added without touching any CMakeLists but the layer's own; the DEPS list is the layer's
# dependency direction and must only point downwards (see DESIGN.md).
function(ovra_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(deps "")
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep})
      list(APPEND deps ${dep})
    endif()
  endforeach()
  add_library(ovra_${name} STATIC ${srcs})
  target_include_directories(ovra_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ovra_${name} PUBLIC ${deps} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# One GoogleTest executable per test folder, linked against the layer it tests (and so against
# the layers below it).
function(ovra_layer_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  # Every .cpp of the folder: the *_test.cpp files and the test helpers beside them.
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs OR NOT TARGET ovra_${name})
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ovra_${name} ${ARG_DEPS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE OVRA_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS engine)
endfunction()

# The layers in dependency order; a layer is built once its folder has a CMakeLists.txt.
set(OVRA_LAYERS base address oxt core portable document finalize canonical tyrn kivro sdk)
