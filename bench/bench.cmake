# Benchmarks: plain programs that print their figures (nothing is asserted).
add_executable(audio_pipeline_bench ${CMAKE_SOURCE_DIR}/bench/audio_pipeline_bench.cpp)
target_link_libraries(audio_pipeline_bench PRIVATE tavrik_core)
set_target_properties(audio_pipeline_bench PROPERTIES BUILD_RPATH "$ORIGIN")
include(${CMAKE_SOURCE_DIR}/bench/dictation_latency.cmake)
