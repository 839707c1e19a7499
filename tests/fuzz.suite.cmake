# Fuzz targets with their seed corpus. Built with a replay main, which runs every seed through the
# target under ctest and one input per run under a fuzzer (README).
add_executable(package_seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/package_seeds.cpp)
target_link_libraries(package_seeds PRIVATE tavrik_test_support)

add_executable(extract_package_fuzz ${CMAKE_SOURCE_DIR}/tests/fuzz/extract_package_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_main.cpp)
target_link_libraries(extract_package_fuzz PRIVATE tavrik_core)

set(PACKAGE_SEEDS ${CMAKE_BINARY_DIR}/fuzz/extract_package_seeds)
add_test(NAME fuzz_extract_package_seeds
  COMMAND bash -c "set -e; '$<TARGET_FILE:package_seeds>' '${PACKAGE_SEEDS}'; '$<TARGET_FILE:extract_package_fuzz>' '${PACKAGE_SEEDS}'")
set_tests_properties(fuzz_extract_package_seeds PROPERTIES LABELS unit)
