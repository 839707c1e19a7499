# Fuzz targets with their seed corpus. Built with a replay main, so that ctest runs every seed
# through each target; README says how to run them under a fuzzer.
add_executable(package_seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/package_seeds.cpp)
target_link_libraries(package_seeds PRIVATE tavrik_test_support)

set(TAVRIK_FUZZ_DRIVER "" CACHE STRING
  "A fuzzer's driver library to link the fuzz targets with in place of the replay main")
add_executable(extract_package_fuzz ${CMAKE_SOURCE_DIR}/tests/fuzz/extract_package_fuzz.cpp)
if(TAVRIK_FUZZ_DRIVER)
  target_link_libraries(extract_package_fuzz PRIVATE tavrik_core ${TAVRIK_FUZZ_DRIVER})
else()
  target_sources(extract_package_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_main.cpp)
  target_link_libraries(extract_package_fuzz PRIVATE tavrik_core)
endif()

set(PACKAGE_SEEDS ${CMAKE_BINARY_DIR}/fuzz/extract_package_seeds)
add_test(NAME fuzz_extract_package_seeds
  COMMAND bash -c "set -e; '$<TARGET_FILE:package_seeds>' '${PACKAGE_SEEDS}'; '$<TARGET_FILE:extract_package_fuzz>' '${PACKAGE_SEEDS}'")
set_tests_properties(fuzz_extract_package_seeds PROPERTIES LABELS unit TIMEOUT 300)
