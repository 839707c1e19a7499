# The cloud service emulator as a program a person can point the application at.
add_executable(service_emulator ${CMAKE_SOURCE_DIR}/tests/tools/service_emulator_main.cpp)
target_link_libraries(service_emulator PRIVATE tavrik_test_support)
set_target_properties(service_emulator PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/tools)

# The desktop portal of the Wayland tests, on the test session's bus.
add_executable(stand_in_portal ${CMAKE_SOURCE_DIR}/tests/tools/stand_in_portal.cpp
  ${CMAKE_SOURCE_DIR}/tests/tools/stand_in_shortcut_desktop.cpp)
target_link_libraries(stand_in_portal PRIVATE PkgConfig::GTK PkgConfig::X11)
set_target_properties(stand_in_portal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/tools)
foreach(suite tavrik_integration_tests tavrik_e2e_tests)
  if(TARGET ${suite})
    add_dependencies(${suite} stand_in_portal)
  endif()
endforeach()
