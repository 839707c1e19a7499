# Test suites, each under a label of its own (ctest prints the time of each). Unit tests run
# without a display; the others use the private desktop session of tests/support/test_session.sh.
# The tests of this machine's session have no time limit of their own: the run's (scripts/test.sh)
# grows with the machine's load, as their waits do (support/patience.h).
include(${CMAKE_SOURCE_DIR}/tests/support/support.cmake)

file(GLOB UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
add_executable(tavrik_unit_tests ${UNIT_TESTS})
target_link_libraries(tavrik_unit_tests PRIVATE tavrik_test_support GTest::gtest_main)
gtest_discover_tests(tavrik_unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

# Peers a test plays on the test session's D-Bus and X server (a tray watcher, an X11 tray).
file(GLOB DESKTOP_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/desktop/*.cpp)
add_library(tavrik_desktop_test_support STATIC ${DESKTOP_SUPPORT_SOURCES})
target_link_libraries(tavrik_desktop_test_support PUBLIC tavrik_test_support PkgConfig::GTK PkgConfig::X11)

# A desktop session has one display, microphone, keyring and bus: its tests take turns. The run
# has two sessions (scripts/test.sh) and ctest hands each test one of them (resource "session",
# tests/support/in_session.sh). Their turns make the longest chain of the run, so they come
# first whenever a session is free (cost). Each counts two processors: the test and what it
# drives (the application or a web view with its web process, a stand-in portal) keep the
# session's X and audio servers busy beside it.
# End-to-end tests (*_e2e_test.cpp) run the real application; integration tests one service.
set(TAVRIK_IN_SESSION ${CMAKE_SOURCE_DIR}/tests/support/in_session.sh)
function(tavrik_desktop_tests target label)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE tavrik_test_support tavrik_desktop_test_support
    tavrik_linux GTest::gtest_main)
  add_dependencies(${target} tavrik)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${TAVRIK_IN_SESSION})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} RESOURCE_GROUPS session:1 PROCESSORS 2 COST 1000)
endfunction()
file(GLOB INTEGRATION_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/*_test.cpp)
file(GLOB E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/*_e2e_test.cpp)
list(REMOVE_ITEM INTEGRATION_TESTS ${E2E_TESTS})
if(INTEGRATION_TESTS)
  tavrik_desktop_tests(tavrik_integration_tests integration ${INTEGRATION_TESTS})
endif()
if(E2E_TESTS)
  tavrik_desktop_tests(tavrik_e2e_tests e2e ${E2E_TESTS})
endif()

# The real desktops, each in a root file system of its own.
include(${CMAKE_SOURCE_DIR}/tests/realdesktop/realdesktop.cmake)

# Script-driven suites (page tests, end-to-end runs of the real binary) register themselves here.
file(GLOB SUITE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.suite.cmake ${CMAKE_SOURCE_DIR}/ui/*.suite.cmake)
foreach(suite ${SUITE_FILES})
  include(${suite})
endforeach()

# Formatting of every tracked C++ source (the repository's .clang-format) and of the page.
# clang-format is pinned through the page's lock file (npm's clang-format 1.8.0, a static
# clang-format 15): each LLVM release formats a little differently, and Debian 12 and 13 share
# none, so the system's copy would pass on one release and fail on the other.
set(CLANG_FORMAT ${CMAKE_SOURCE_DIR}/ui/node_modules/clang-format/bin/linux_x64/clang-format)
find_program(GIT git REQUIRED)
find_program(NPX npx REQUIRED)
add_test(NAME format_cpp
  COMMAND bash -c "set -o pipefail; '${GIT}' ls-files -z -- '*.cpp' '*.h' | xargs -0 -r '${CLANG_FORMAT}' --dry-run -Werror"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_test(NAME format_page
  COMMAND ${NPX} --no-install prettier --check .
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(format_cpp format_page PROPERTIES LABELS format)
# Prettier spreads its work over a worker pool.
set_tests_properties(format_page PROPERTIES PROCESSORS 2 COST 10)
