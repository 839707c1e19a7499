# Benchmarks: plain programs that print their figures (nothing is asserted).
add_executable(audio_pipeline_bench ${CMAKE_SOURCE_DIR}/bench/audio_pipeline_bench.cpp)
# The recording path runs over the platform doubles of the tests, as the tests build them.
target_link_libraries(audio_pipeline_bench PRIVATE tavrik_test_support)
include(${CMAKE_SOURCE_DIR}/bench/desktop_benches.cmake)
# The reference of bench/startup.sh: a bare two-window WebKitGTK program showing the same page.
add_executable(bare_webviews ${CMAKE_SOURCE_DIR}/bench/bare_webviews.cpp)
target_link_libraries(bare_webviews PRIVATE PkgConfig::GTK tavrik_onnxruntime)
set_target_properties(bare_webviews PROPERTIES BUILD_RPATH "$ORIGIN")
add_dependencies(recording_cpu_bench bare_webviews)
target_compile_definitions(recording_cpu_bench PRIVATE
  BARE_WEBVIEWS_PATH="$<TARGET_FILE:bare_webviews>")
# The reference of bench/toggle_handover.sh: a bare C client of the hand-over socket.
add_executable(handover_client ${CMAKE_SOURCE_DIR}/bench/handover_client.c)
# The network bench (bench/network_latency.sh): its TLS server and client, and the relay that gives
# its link a delay.
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
add_executable(network_latency_bench ${CMAKE_SOURCE_DIR}/bench/network_latency.cpp)
target_link_libraries(network_latency_bench PRIVATE tavrik_core PkgConfig::HTTPLIB)
add_executable(delay_relay ${CMAKE_SOURCE_DIR}/bench/delay_relay.cpp)
