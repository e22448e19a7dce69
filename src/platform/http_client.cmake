# Sockets, the random source and the HTTP client layer with their tests.
if(WIN32)
  target_sources(korb_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/http_client_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/random_win.cpp
  )
else()
  target_sources(korb_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net.cpp
    ${CMAKE_CURRENT_LIST_DIR}/random.cpp
  )
endif()

# Test support: the scripted HTTP peer and the peer servers transport tests start.
if(WIN32)
  set(test_process ${CMAKE_CURRENT_LIST_DIR}/test_process_win.cpp)
else()
  set(test_process ${CMAKE_CURRENT_LIST_DIR}/test_process.cpp)
endif()
add_library(korb_http_test_server STATIC ${CMAKE_CURRENT_LIST_DIR}/http_test_server.cpp
  ${test_process})
target_include_directories(korb_http_test_server PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(korb_http_test_server PUBLIC Threads::Threads ${KORB_SYSTEM_LIBS})

korb_test(net_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_test.cpp
  LIBS korb_core korb_http_test_server)
korb_test(random_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/random_test.cpp LIBS korb_core)
korb_test(http_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client${system}_test.cpp
  LIBS korb_core korb_http_test_server)
