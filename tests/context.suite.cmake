# The embedded page served over HTTP with the shell's exact answers, for the page's browser test.
add_executable(asset_server ${CMAKE_SOURCE_DIR}/tests/tools/asset_server.cpp)
target_link_libraries(asset_server PRIVATE tavrik_core PkgConfig::HTTPLIB)
set_target_properties(asset_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/tools)
