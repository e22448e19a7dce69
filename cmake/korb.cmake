# korb_tsan_shim(TARGET): under ThreadSanitizer, the program defines the
# timed-lock shim (tests/stress/tsan_timed_lock.cpp) and exports it to the
# modules it loads, so that every bounded lock is one ThreadSanitizer sees.
# Every test binary has it, and every program a test runs.
function(korb_tsan_shim target)
  if(KORB_SANITIZE MATCHES "thread")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/stress/tsan_timed_lock.cpp)
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=pthread_mutex_clocklock)
  endif()
endfunction()

# korb_test(NAME SOURCES ... [LIBS ...] [DEPENDS ...] [LABELS ...])
# One GoogleTest binary; each test case becomes a ctest test.
#
# Windows programs under Wine cannot host the Linux-only peers in-process:
# the recorder simulator, the RTSP client library and its test server, and
# OpenSSL's independent Digest check. Tests that need one of them are Linux
# tests; the Windows build checks the same paths end to end (tests/wine).
set(KORB_LINUX_ONLY_TEST_LIBS korb_recorder_sim korb_rtsp_fixture korb_digest_test_support
    korb_transport_test_support korb_host_cli_testing)
function(korb_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS;LABELS" ${ARGN})
  if(WIN32)
    foreach(lib IN LISTS T_LIBS)
      if(lib IN_LIST KORB_LINUX_ONLY_TEST_LIBS)
        return()
      endif()
    endforeach()
    if("DrexaRTSP_Client" IN_LIST T_DEPENDS)
      return()
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  korb_tsan_shim(${name})
  # Windows test programs have a main of their own (src/platform/testing).
  if(WIN32)
    set(test_main korb_gtest_main_win)
  else()
    set(test_main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock ${test_main} Threads::Threads)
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
