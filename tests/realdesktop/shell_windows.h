#pragma once
// What GNOME Shell shows, asked of the shell itself (org.gnome.Shell.Eval, open in the unsafe mode
// gnome_session.sh starts it in): its windows and which one has the focus; and a way to give a
// window the focus as a click would.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavrik::realdesktop {

struct ShellWindow {
  std::string id;  // mutter's stable sequence number
  std::string title;
  std::string wm_class;  // the X11 class, or a Wayland client's app id
  int pid = 0;
  bool focused = false;
};

// Every window the shell shows now, in stacking order.
Result<std::vector<ShellWindow>, std::string> shell_windows();

// The window with that title, when the shell shows one.
std::optional<ShellWindow> find_shell_window(const std::string& title);

// Activates the window (raises it and gives it the focus).
Result<void, std::string> activate_shell_window(const std::string& id);

// Runs a script in the shell and answers its result as JSON text.
Result<std::string, std::string> shell_eval(const std::string& script);

}  // namespace tavrik::realdesktop
