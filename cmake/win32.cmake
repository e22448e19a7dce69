# The Windows build: mingw-w64 with the libraries scripts/mingw-deps
# cross-built, tests as Windows programs under Wine in a prefix of the build's
# own. Included by the top-level build file when WIN32.
if(NOT EXISTS "${KORB_DEPS_FILE}")
  message(FATAL_ERROR "No cross-built libraries at ${KORB_DEPS_FILE}: run scripts/setup first")
endif()
# A new build of a library (other flags, a new version) names a new prefix:
# configure again, and let pkg-config look again instead of keeping what it
# found in the old one.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KORB_DEPS_FILE}")
file(SHA256 "${KORB_DEPS_FILE}" deps_hash)
if(NOT deps_hash STREQUAL "${KORB_DEPS_SEEN}")
  foreach(module JSONCPP FFMPEG)
    unset(__pkg_config_checked_${module} CACHE)
  endforeach()
  set(KORB_DEPS_SEEN "${deps_hash}" CACHE INTERNAL "the cross-built libraries last configured with")
endif()

# Windows 7 and later: GetTickCount64, BCryptGenRandom, the W functions.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)

set(KORB_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run ${KORB_WINEPREFIX})

# One wineserver for the whole test run, so that no test pays for starting
# one; every test requires this fixture.
enable_testing()
add_test(NAME wine_server_start
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run ${KORB_WINEPREFIX} --start-server)
add_test(NAME wine_server_stop
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run ${KORB_WINEPREFIX} --stop-server)
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine)
set(KORB_TEST_FIXTURES wine)

# The system libraries of the platform layer's Windows back end.
set(KORB_SYSTEM_LIBS wininet ws2_32 bcrypt dsound dxguid ole32 winmm)
