# The programs of a real-desktop run, built inside its root file system (tests/realdesktop/run.sh):
# each desktop's checks, and the text field a user dictates into.
include(${CMAKE_SOURCE_DIR}/tests/support/support.cmake)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
find_file(FAKE_INPUT_XML fake-input.xml PATHS /usr/share/plasma-wayland-protocols REQUIRED
  NO_DEFAULT_PATH)

set(fake_input_gen ${CMAKE_BINARY_DIR}/generated/realdesktop)
add_custom_command(
  OUTPUT ${fake_input_gen}/fake-input-client-protocol.h ${fake_input_gen}/fake-input-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fake_input_gen}
  COMMAND ${WAYLAND_SCANNER} client-header ${FAKE_INPUT_XML} ${fake_input_gen}/fake-input-client-protocol.h
  COMMAND ${WAYLAND_SCANNER} private-code ${FAKE_INPUT_XML} ${fake_input_gen}/fake-input-protocol.c
  DEPENDS ${FAKE_INPUT_XML}
  VERBATIM)
enable_language(C)

# What the checks of every desktop share.
add_library(realdesktop_checks STATIC ${CMAKE_SOURCE_DIR}/tests/realdesktop/desktop_checks.cpp
  ${CMAKE_SOURCE_DIR}/tests/realdesktop/bus_call.cpp)
target_link_libraries(realdesktop_checks PUBLIC tavrik_test_support GTest::gtest PkgConfig::GTK)

add_executable(realdesktop_kde_tests
  ${CMAKE_SOURCE_DIR}/tests/realdesktop/kde_desktop_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/realdesktop/fake_keyboard.cpp
  ${CMAKE_SOURCE_DIR}/tests/realdesktop/kwin_windows.cpp
  ${CMAKE_SOURCE_DIR}/tests/realdesktop/shortcut_groups.cpp
  ${fake_input_gen}/fake-input-protocol.c)
target_include_directories(realdesktop_kde_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${fake_input_gen})
target_link_libraries(realdesktop_kde_tests PRIVATE realdesktop_checks GTest::gtest_main
  PkgConfig::WAYLAND_CLIENT PkgConfig::GTK)
add_dependencies(realdesktop_kde_tests tavrik text_field)

add_executable(realdesktop_gnome_tests
  ${CMAKE_SOURCE_DIR}/tests/realdesktop/gnome_desktop_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/realdesktop/accessible_dialogs.cpp
  ${CMAKE_SOURCE_DIR}/tests/realdesktop/mutter_keyboard.cpp
  ${CMAKE_SOURCE_DIR}/tests/realdesktop/shell_windows.cpp)
target_link_libraries(realdesktop_gnome_tests PRIVATE realdesktop_checks GTest::gtest_main
  PkgConfig::ATSPI PkgConfig::GTK)
add_dependencies(realdesktop_gnome_tests tavrik text_field)

# The same text field as the sway run's (support/text_field_process.h starts it from there).
if(NOT TARGET text_field)
  add_executable(text_field ${CMAKE_SOURCE_DIR}/tests/tools/text_field.cpp)
  target_link_libraries(text_field PRIVATE PkgConfig::GTK)
  set_target_properties(text_field PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/tools)
endif()
