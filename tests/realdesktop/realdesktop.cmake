# The application on a real desktop: a Debian 13 root file system (made once and kept outside the
# clone), the application and its checks built inside it from this clone, then run in a headless
# session of that desktop. Reported under the label realdesktop, apart from the host's suites.
# Three steps, so each one's time shows: the tree, the build inside it, the run.
set(realdesktop_run ${CMAKE_SOURCE_DIR}/tests/realdesktop/run.sh)
foreach(desktop kde)
  add_test(NAME realdesktop_${desktop}_rootfs COMMAND bash ${realdesktop_run} rootfs ${desktop} ${CMAKE_BINARY_DIR})
  add_test(NAME realdesktop_${desktop}_build COMMAND bash ${realdesktop_run} build ${desktop} ${CMAKE_BINARY_DIR})
  add_test(NAME realdesktop_${desktop} COMMAND bash ${realdesktop_run} run ${desktop} ${CMAKE_BINARY_DIR})
  set_tests_properties(realdesktop_${desktop}_rootfs PROPERTIES
    FIXTURES_SETUP realdesktop_${desktop}_rootfs TIMEOUT 3600)
  # The build runs its compilers two at a time beside the host's tests.
  set_tests_properties(realdesktop_${desktop}_build PROPERTIES
    FIXTURES_REQUIRED realdesktop_${desktop}_rootfs FIXTURES_SETUP realdesktop_${desktop}_build
    TIMEOUT 3600 PROCESSORS 2)
  set_tests_properties(realdesktop_${desktop} PROPERTIES
    FIXTURES_REQUIRED "realdesktop_${desktop}_rootfs;realdesktop_${desktop}_build"
    TIMEOUT 1800 PROCESSORS 2)
  set_tests_properties(realdesktop_${desktop}_rootfs realdesktop_${desktop}_build realdesktop_${desktop}
    PROPERTIES LABELS realdesktop SKIP_RETURN_CODE 77)
endforeach()
