# The wlroots desktop run: Debian's sway, headless with XWayland, and the real binary dictating
# into a native Wayland text field and an X11 one. Run after the host's suites (label
# realdesktop); its tests take turns at the session's microphone (lock), each with a compositor,
# XWayland, the application and two fields beside it.
add_executable(text_field ${CMAKE_SOURCE_DIR}/tests/tools/text_field.cpp)
target_link_libraries(text_field PRIVATE PkgConfig::GTK)
set_target_properties(text_field PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/tools)

file(GLOB SWAY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sway/*.cpp)
add_executable(tavrik_sway_tests ${SWAY_TEST_SOURCES})
target_link_libraries(tavrik_sway_tests PRIVATE tavrik_test_support GTest::gtest_main)
add_dependencies(tavrik_sway_tests tavrik text_field)
set_target_properties(tavrik_sway_tests PROPERTIES CROSSCOMPILING_EMULATOR ${TAVRIK_IN_SESSION})
gtest_discover_tests(tavrik_sway_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS realdesktop RESOURCE_LOCK desktop PROCESSORS 2 TIMEOUT 900)
