# The benches that drive the real binary on a desktop session share the service emulator and the
# application launcher of the test support library, and bench/desktop_bench.
add_library(tavrik_desktop_bench STATIC ${CMAKE_SOURCE_DIR}/bench/desktop_bench.cpp)
target_include_directories(tavrik_desktop_bench PUBLIC ${CMAKE_SOURCE_DIR}/bench)
target_link_libraries(tavrik_desktop_bench PUBLIC tavrik_test_support tavrik_desktop_test_support
  tavrik_linux)
foreach(bench dictation_latency recording_cpu endurance)
  add_executable(${bench}_bench ${CMAKE_SOURCE_DIR}/bench/${bench}.cpp)
  target_link_libraries(${bench}_bench PRIVATE tavrik_desktop_bench)
  add_dependencies(${bench}_bench tavrik)
endforeach()
