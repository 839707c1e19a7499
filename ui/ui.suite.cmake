# The page's suites: logic under Vitest + jsdom, and the page in Chromium served by asset_server
# from the embedded table under the real policy. Both need ui/node_modules (scripts/deps.sh).
# Each counts the processors it keeps busy (label page); the longest start first (cost). Their
# time limit is the run's (scripts/test.sh), which grows with the machine's load.
find_program(NPX npx REQUIRED)

# Most of Vitest's time is starting jsdom in each worker: more than two workers do not shorten it.
add_test(NAME ui_unit
  COMMAND ${NPX} --no-install vitest run --minWorkers=1 --maxWorkers=2
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui_unit PROPERTIES LABELS page PROCESSORS 2 COST 40)

if(TARGET asset_server)
  set(TAVRIK_ASSET_SERVER_PATH $<TARGET_FILE:asset_server>)
else()
  # Reported as a failure by the test itself: the browser suite must run against the real table.
  set(TAVRIK_ASSET_SERVER_PATH ${CMAKE_BINARY_DIR}/tests/tools/asset_server)
endif()

add_test(NAME ui_browser
  COMMAND ${CMAKE_COMMAND} -E env TAVRIK_ASSET_SERVER=${TAVRIK_ASSET_SERVER_PATH}
          TAVRIK_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots
          ${NODE} --test tests/browser/page.test.mjs tests/browser/views.test.mjs
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
# The two files run side by side, each driving a Chromium.
set_tests_properties(ui_browser PROPERTIES LABELS page PROCESSORS 2 COST 150)

add_test(NAME ui_typecheck
  COMMAND ${NPX} --no-install tsc --noEmit -p .
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui_typecheck PROPERTIES LABELS page PROCESSORS 2 COST 20)

# Runs first on a bare Node: it names the locked packages that refuse Debian 12's own Node even
# when that toolchain cannot start.
add_test(NAME ui_toolchain_engines
  COMMAND ${NODE} --test tests/toolchain/engines.test.mjs
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui_toolchain_engines PROPERTIES LABELS page)
