# The download and tool suites under Wine: the engine with utilities.dll (download_test,
# download_hostile_test, download_stop_test) and liveupdate-tool.exe fetch (fetch_tool_test)
# against the Linux suites' own test server, and the tool's package commands
# (format_tool_test). The server runs on the host: lu_host_server, built here for the build machine, starts each suite under
# Wine and serves the servers it asks for over a control connection (tests/windows/
# host_server.cpp; the suites' side is tests/windows/host_test_server.cpp). cpp-httplib is not
# built for Windows: Debian ships its implementation only as a Linux library, and its TLS needs
# OpenSSL, which the Windows build does without.
include(ExternalProject)
set(LU_HOST_SERVER_DIR ${CMAKE_BINARY_DIR}/host-server)
ExternalProject_Add(lu_host_server
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/host_server
  BINARY_DIR ${LU_HOST_SERVER_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLU_SOURCE_DIR=${LU_SOURCE_DIR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON  # its sources are the tree's, which the outer build does not watch
  BUILD_BYPRODUCTS ${LU_HOST_SERVER_DIR}/lu_host_server)

# The suites' half: TestServer over the control connection.
add_library(lu_host_test_server STATIC ${LU_TESTS}/windows/host_test_server.cpp
            ${LU_TESTS}/support/recorded_request.cpp)
target_include_directories(lu_host_test_server PUBLIC ${LU_TESTS})
target_include_directories(lu_host_test_server SYSTEM PRIVATE ${LU_JSON_DIR})
target_link_libraries(lu_host_test_server PUBLIC tavcommon_win PRIVATE CURL::libcurl)
lu_warnings(lu_host_test_server)

set(LU_SUITE_LAUNCHER ${LU_HOST_SERVER_DIR}/lu_host_server)
foreach(suite download_test:download_test download_hostile_test:hostile_servers_test
              download_stop_test:download_stop_test)
  string(REPLACE ":" ";" names ${suite})
  list(GET names 0 name)
  list(GET names 1 source)
  lu_windows_test(${name} ${LU_TESTS}/download/${source}.cpp)
  target_link_libraries(${name} PRIVATE lu_host_test_server)
  add_dependencies(${name} utilities lu_host_server)
endforeach()
lu_windows_test(fetch_tool_test ${LU_TESTS}/http/fetch_tool_test.cpp
                ${LU_TESTS}/windows/tool_process_win32.cpp)
target_link_libraries(fetch_tool_test PRIVATE lu_host_test_server)
add_dependencies(fetch_tool_test liveupdate-tool lu_host_server)
unset(LU_SUITE_LAUNCHER)

lu_windows_test(format_tool_test ${LU_TESTS}/formats/format_tool_test.cpp
                ${LU_TESTS}/windows/tool_process_win32.cpp)
target_link_libraries(format_tool_test PRIVATE lu_format_fixtures)
add_dependencies(format_tool_test liveupdate-tool)
