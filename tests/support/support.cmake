# The test support library: test doubles, the service emulator, the application run as a process.
find_package(GTest REQUIRED)
include(GoogleTest)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)

file(GLOB SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(tavrik_test_support STATIC ${SUPPORT_SOURCES})
target_include_directories(tavrik_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tavrik_test_support PUBLIC tavrik_core GTest::gtest GTest::gmock
  PkgConfig::HTTPLIB PkgConfig::OPUSFILE PkgConfig::ARCHIVE)
if(TAVRIK_UPDATE_TEST_KEY_FILE)
  target_compile_definitions(tavrik_test_support PUBLIC
    TAVRIK_UPDATE_TEST_KEY="${TAVRIK_UPDATE_TEST_KEY_FILE}")
endif()
target_compile_definitions(tavrik_test_support PUBLIC
  TAVRIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVRIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The names of the enums the tests compare, seen by every test source before anything else, so
# that each prints the same in failure messages (enum_printers.h).
target_compile_options(tavrik_test_support PUBLIC
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/tests/support/enum_printers.h>")
