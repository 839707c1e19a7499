/*
 * Asks GNOME Shell about its windows by running small scripts in it over the session bus.
 * Everything goes through shell_eval(), whose JSON answer shell_windows() turns into structs;
 * find_shell_window() searches such a list. No state is kept here, so each call sees the shell as
 * it is at that moment.
 */
#include "realdesktop/shell_windows.h"

#include <gio/gio.h>

#include "base/json.h"
#include "realdesktop/bus_call.h"

namespace tavrik::realdesktop {

Result<std::string, std::string> shell_eval(const std::string& script) {
  GVariant* answer = TRY(session_bus_call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
                                          "Eval", g_variant_new("(s)", script.c_str()),
                                          G_VARIANT_TYPE("(bs)"), "the shell did not answer: "));
  gboolean ok = FALSE;
  const char* result = nullptr;
  g_variant_get(answer, "(b&s)", &ok, &result);
  // `result` points into `answer`, so it is copied before the unref. When `ok` is false the same
  // text holds the error instead of the value.
  std::string text = result;
  g_variant_unref(answer);
  if (!ok) return std::unexpected("the shell's script failed: " + text);
  return text;
}

Result<std::vector<ShellWindow>, std::string> shell_windows() {
  // The shell answers the script's value as JSON.
  const std::string answer = TRY(shell_eval(R"(
global.get_window_actors().map(a => a.meta_window).map(w => ({
  id: String(w.get_stable_sequence()), title: w.get_title() ?? '',
  wm_class: w.get_wm_class() ?? '', pid: w.get_pid(), focused: w.has_focus() }))
)"));
  std::vector<ShellWindow> windows;
  try {
    for (const Json& w : Json::parse(answer)) {
      windows.push_back({w.at("id").get<std::string>(), w.at("title").get<std::string>(),
                         w.at("wm_class").get<std::string>(), w.at("pid").get<int>(),
                         w.at("focused").get<bool>()});
    }
  } catch (const Json::exception& error) {
    return std::unexpected("the shell's window list is not what was asked: " +
                           std::string(error.what()));
  }
  return windows;
}

std::optional<ShellWindow> find_shell_window(const std::string& title) {
  auto windows = shell_windows();
  // A failed query looks the same as no such window; call shell_windows() where the reason
  // matters.
  if (!windows) return std::nullopt;
  for (const ShellWindow& window : *windows) {
    if (window.title == title) return window;
  }
  return std::nullopt;
}

Result<void, std::string> activate_shell_window(const std::string& id) {
  // The id is mutter's number, never text from a client.
  for (char c : id) {
    // The id goes into the script unquoted, because the strict comparison there is with a number:
    // "42" becomes `=== 42`.
    if (c < '0' || c > '9') return std::unexpected("not a window id: " + id);
  }
  // An id that no window has leaves the filter empty and still counts as success.
  TRY(
      shell_eval("global.get_window_actors().map(a => a.meta_window)"
                 ".filter(w => w.get_stable_sequence() === " +
                 id + ").forEach(w => Main.activateWindow(w))"));
  return {};
}

}  // namespace tavrik::realdesktop
