# The tray icon's PNG files, embedded as bytes in a generated source. They are not page assets,
# so they stay out of the page's asset table.
set(TAVRIK_TRAY_ICON_SIZES 16 20 24 32 48 64)
set(TAVRIK_TRAY_ICONS_CPP ${GEN_DIR}/tray_icons.cpp)
set(TAVRIK_TRAY_PNGS)
foreach(size ${TAVRIK_TRAY_ICON_SIZES})
  list(APPEND TAVRIK_TRAY_PNGS ${CMAKE_SOURCE_DIR}/assets/icons/icon-${size}.png)
endforeach()
string(REPLACE ";" "," TAVRIK_TRAY_SIZE_LIST "${TAVRIK_TRAY_ICON_SIZES}")

add_custom_command(
  OUTPUT ${TAVRIK_TRAY_ICONS_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${TAVRIK_TRAY_ICONS_CPP}
          -DICON_DIR=${CMAKE_SOURCE_DIR}/assets/icons -DSIZES=${TAVRIK_TRAY_SIZE_LIST}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_tray_icons.cmake
  DEPENDS ${TAVRIK_TRAY_PNGS} ${CMAKE_SOURCE_DIR}/cmake/embed_tray_icons.cmake
  COMMENT "Embedding the tray icons"
  VERBATIM)

list(APPEND TAVRIK_GENERATED_SOURCES ${TAVRIK_TRAY_ICONS_CPP})
