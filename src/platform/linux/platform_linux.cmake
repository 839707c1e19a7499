# The Linux platform, one static library per technology folder. A folder links (and includes) only
# common/ and the folders named here, so a reader of one desktop path opens one folder:
#   common   GObject ownership, owned GLib sources, the key-name to keysym table
#   gtk      the shell: GTK windows, WebKitGTK views, the page bridge, GTK clipboard  (+ x11: focus)
#   x11      key grabs, XTest keys, focus refusal, the X11 tray icon
#   wayland  our own compositor connection: virtual keyboard, data-control clipboard
#   portal   the desktop portal: global shortcuts, remote-desktop keys             (+ system: entry)
#   dbus     the StatusNotifierItem tray and its menu                      (+ x11: fallback icon)
#   pulse    PulseAudio capture and playback
#   system   keyring, machine identity, heap, URL opener, launcher entry
#   instance the single-instance guard and hand-over: plain POSIX, also built into the launcher
# desktop_linux.cpp, on top, picks the back ends and builds the services record.
set(linux_dir ${CMAKE_SOURCE_DIR}/src/platform/linux)

# The Wayland protocols of our own connection to the compositor (the virtual keyboard and the
# clipboard's data control): client code generated from our copies of their XML.
enable_language(C)
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
set(WAYLAND_PROTOCOL_CODE)
file(MAKE_DIRECTORY ${GEN_DIR}/platform/linux/wayland/protocols)
foreach(protocol virtual-keyboard-unstable-v1 wlr-data-control-unstable-v1)
  set(xml ${linux_dir}/wayland/protocols/${protocol}.xml)
  set(header ${GEN_DIR}/platform/linux/wayland/protocols/${protocol}-client-protocol.h)
  set(code ${GEN_DIR}/platform/linux/wayland/protocols/${protocol}-protocol.c)
  add_custom_command(OUTPUT ${header} ${code}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml})
  list(APPEND WAYLAND_PROTOCOL_CODE ${header} ${code})
endforeach()

# tavrik_linux_<folder> from the folder's sources, linking what follows.
function(tavrik_linux_folder folder)
  file(GLOB sources CONFIGURE_DEPENDS ${linux_dir}/${folder}/*.cpp)
  add_library(tavrik_linux_${folder} STATIC ${sources})
  target_link_libraries(tavrik_linux_${folder} PUBLIC tavrik_core ${ARGN})
endfunction()

tavrik_linux_folder(common PkgConfig::GTK)
tavrik_linux_folder(x11 tavrik_linux_common PkgConfig::GTK PkgConfig::X11)
tavrik_linux_folder(gtk tavrik_linux_common tavrik_linux_x11 PkgConfig::GTK)
tavrik_linux_folder(wayland tavrik_linux_common PkgConfig::WAYLAND PkgConfig::GTK)
target_sources(tavrik_linux_wayland PRIVATE ${WAYLAND_PROTOCOL_CODE})
tavrik_linux_folder(system tavrik_linux_common PkgConfig::GTK PkgConfig::SECRET)
tavrik_linux_folder(portal tavrik_linux_common tavrik_linux_system PkgConfig::GTK PkgConfig::X11)
tavrik_linux_folder(dbus tavrik_linux_common tavrik_linux_x11 PkgConfig::GTK)
tavrik_linux_folder(pulse PkgConfig::PULSE)
tavrik_linux_folder(instance)

add_library(tavrik_linux STATIC ${linux_dir}/desktop_linux.cpp)
target_link_libraries(tavrik_linux PUBLIC tavrik_linux_common tavrik_linux_gtk tavrik_linux_x11
  tavrik_linux_wayland tavrik_linux_portal tavrik_linux_dbus tavrik_linux_pulse tavrik_linux_system
  tavrik_linux_instance)
