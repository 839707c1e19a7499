# The application on real desktops: a Debian 13 root file system holding KDE Plasma 6.3 and
# GNOME 48, and a Debian 12 one with GNOME 43 (each made once and kept outside the clone), the
# application and its checks built inside each once from this clone, then run in a headless
# session of each desktop. Reported under the label realdesktop, apart from the host's suites.
# Three steps, so each one's time shows: the tree, the build inside it, the runs.
set(realdesktop_run ${CMAKE_SOURCE_DIR}/tests/realdesktop/run.sh)
# GNOME 50 (Debian testing, forky) runs on demand: TAVRIK_REALDESKTOP_SUITES=trixie;bookworm;forky.
set(TAVRIK_REALDESKTOP_SUITES trixie bookworm CACHE STRING
  "Debian suites whose desktops the tests run on")
set(realdesktop_trixie kde gnome)
set(realdesktop_bookworm gnome43)
set(realdesktop_forky gnome50)
foreach(suite ${TAVRIK_REALDESKTOP_SUITES})
  list(GET realdesktop_${suite} 0 first)
  add_test(NAME realdesktop_${suite}_rootfs COMMAND bash ${realdesktop_run} rootfs ${first} ${CMAKE_BINARY_DIR})
  add_test(NAME realdesktop_${suite}_build COMMAND bash ${realdesktop_run} build ${first} ${CMAKE_BINARY_DIR})
  set_tests_properties(realdesktop_${suite}_rootfs PROPERTIES
    FIXTURES_SETUP realdesktop_${suite}_rootfs TIMEOUT 3600)
  # The build runs its compilers two at a time beside the host's tests.
  set_tests_properties(realdesktop_${suite}_build PROPERTIES
    FIXTURES_REQUIRED realdesktop_${suite}_rootfs FIXTURES_SETUP realdesktop_${suite}_build
    TIMEOUT 3600 PROCESSORS 2)
  set_tests_properties(realdesktop_${suite}_rootfs realdesktop_${suite}_build
    PROPERTIES LABELS realdesktop SKIP_RETURN_CODE 77)
  foreach(desktop ${realdesktop_${suite}})
    add_test(NAME realdesktop_${desktop} COMMAND bash ${realdesktop_run} run ${desktop} ${CMAKE_BINARY_DIR})
    set_tests_properties(realdesktop_${desktop} PROPERTIES
      FIXTURES_REQUIRED "realdesktop_${suite}_rootfs;realdesktop_${suite}_build"
      TIMEOUT 1800 PROCESSORS 2 LABELS realdesktop SKIP_RETURN_CODE 77)
  endforeach()
endforeach()
