# The page: ui/build.mjs bundles it into ${CMAKE_BINARY_DIR}/ui-dist, and scripts/embed_assets.mjs
# turns that folder into a C++ source holding every file Brotli-compressed (the asset table).
# Nothing of the page is read from disk at run time.
set(TAVRIK_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(TAVRIK_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
set(TAVRIK_UI_ASSETS_CPP ${GEN_DIR}/ui_assets.cpp)

file(GLOB_RECURSE TAVRIK_MEDIA CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/*)

file(GLOB_RECURSE TAVRIK_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/src/*)
add_custom_command(
  OUTPUT ${TAVRIK_UI_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TAVRIK_UI_DIST}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/ui/build.mjs ${TAVRIK_UI_DIST}
  COMMAND ${CMAKE_COMMAND} -E touch ${TAVRIK_UI_STAMP}
  DEPENDS ${TAVRIK_UI_SOURCES} ${CMAKE_SOURCE_DIR}/ui/build.mjs ${TAVRIK_MEDIA}
          ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  COMMENT "Building the page"
  VERBATIM)

add_custom_command(
  OUTPUT ${TAVRIK_UI_ASSETS_CPP}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/scripts/embed_assets.mjs ${TAVRIK_UI_DIST}
          ${TAVRIK_UI_ASSETS_CPP} --window-icon ${CMAKE_SOURCE_DIR}/assets/icons/icon-32.png
  DEPENDS ${TAVRIK_UI_STAMP} ${CMAKE_SOURCE_DIR}/scripts/embed_assets.mjs
          ${CMAKE_SOURCE_DIR}/assets/icons/icon-32.png
  COMMENT "Embedding the page's files"
  VERBATIM)

add_custom_target(tavrik_ui_assets DEPENDS ${TAVRIK_UI_ASSETS_CPP})
set(TAVRIK_GENERATED_SOURCES ${TAVRIK_UI_ASSETS_CPP})
