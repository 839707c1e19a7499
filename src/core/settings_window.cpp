/*
 * Brings the settings window to the front, or builds it again from its WindowDef when the shell no
 * longer has it. The shell's window label is the only record of whether it exists.
 */
#include "core/settings_window.h"

#include "base/ignore.h"
#include "base/main_thread.h"
#include "context/window_defs.h"

namespace tavrik {

platform::WindowBuilder settings_window_builder() {
  const WindowDef def = settings_window_def();
  return platform::WindowBuilder{.label = def.label, .url = def.url};
}

void show_settings_window(platform::Shell& shell) {
  verify_on_main_thread();
  // An existing window is reused, so repeated requests do not open a second one with this label.
  if (shell.has_window(kSettingsLabel)) {
    // Shown before it is focused, since a hidden window cannot usefully take the focus.
    ignore_failure(shell.show_window(kSettingsLabel), "best effort, reported nowhere");
    ignore_failure(shell.focus_window(kSettingsLabel), "best effort, reported nowhere");
    return;
  }
  const WindowDef def = settings_window_def();
  platform::WindowBuilder builder = settings_window_builder();
  builder.title = def.title;
  builder.inner_width = def.width;
  builder.inner_height = def.height;
  builder.min_inner_width = def.min_width;
  builder.min_inner_height = def.min_height;
  builder.resizable = true;
  builder.visible = true;
  builder.center = true;
  builder.background = {def.background_color.r, def.background_color.g, def.background_color.b,
                        def.background_color.a};
  // Built visible, so only the focus is left to give.
  if (shell.build_window(builder)) {
    // Reached only when the build succeeded; otherwise there is no window to focus.
    ignore_failure(shell.focus_window(kSettingsLabel), "best effort, reported nowhere");
  }
}

}  // namespace tavrik
