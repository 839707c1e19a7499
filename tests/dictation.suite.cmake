# The cloud service emulator as a program a person can point the application at.
add_executable(service_emulator ${CMAKE_SOURCE_DIR}/tests/tools/service_emulator_main.cpp)
target_link_libraries(service_emulator PRIVATE tavrik_test_support)
set_target_properties(service_emulator PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/tools)
