# The dictation latency benchmark drives the real binary on a desktop session; it uses the
# service emulator and the application launcher of the test support library.
if(TARGET tavrik_test_support)
  add_executable(dictation_latency_bench ${CMAKE_SOURCE_DIR}/bench/dictation_latency.cpp)
  target_link_libraries(dictation_latency_bench PRIVATE tavrik_test_support tavrik_linux)
  add_dependencies(dictation_latency_bench tavrik)
endif()
