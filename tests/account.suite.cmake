# The user's browser in the end-to-end sign-in: follows the sign-in page's redirect to the app.
add_executable(fake_browser ${CMAKE_SOURCE_DIR}/tests/tools/fake_browser.cpp)
target_link_libraries(fake_browser PRIVATE PkgConfig::HTTPLIB PkgConfig::GTK)
set_target_properties(fake_browser PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/tools)
if(TARGET tavrik_e2e_tests)
  add_dependencies(tavrik_e2e_tests fake_browser)
  target_compile_definitions(tavrik_e2e_tests PRIVATE
    TAVRIK_FAKE_BROWSER="$<TARGET_FILE:fake_browser>")
endif()
