# korb_test(NAME SOURCES ... [LIBS ...] [DEPENDS ...] [LABELS ...])
# One GoogleTest binary; each test case becomes a ctest test.
function(korb_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KORB_STAGE_DIR="${KORB_STAGE_DIR}"
    KORB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS "${T_LABELS}")
endfunction()

# korb_layer(NAME SOURCES ... [LIBS ...]): the static library of one folder of
# src/, linking only the layers below it (LIBS). Every layer is registered so
# that the whole set can be named at once (KORB_LAYERS, and the korb_core
# interface library for the programs above every layer).
function(korb_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  set_property(GLOBAL APPEND PROPERTY KORB_LAYERS ${name})
endfunction()
