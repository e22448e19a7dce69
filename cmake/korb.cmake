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
  set(properties TIMEOUT 300)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(KORB_TEST_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${KORB_TEST_FIXTURES}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
