# Test builds verify updates against a throwaway key made here (kept in the build folder, never in
# the sources), unless a key was configured. Only this configuration sees it: a build without the
# tests keeps the cache value.
set(TAVRIK_UPDATE_TEST_KEY_FILE ${CMAKE_BINARY_DIR}/tests/update_test_key)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
try_run(key_run key_compile
  ${CMAKE_BINARY_DIR}/tests/update_test_key_tool
  ${CMAKE_SOURCE_DIR}/tests/tools/make_update_test_key.cpp
  CXX_STANDARD 17
  LINK_LIBRARIES PkgConfig::SODIUM
  COMPILE_OUTPUT_VARIABLE key_compile_output
  RUN_OUTPUT_VARIABLE key_public
  ARGS ${TAVRIK_UPDATE_TEST_KEY_FILE})
if(NOT key_compile OR NOT key_run EQUAL 0)
  message(FATAL_ERROR "cannot make the update test key: ${key_compile_output}")
endif()
set(TAVRIK_UPDATER_PUBLIC_KEY "${key_public}")
