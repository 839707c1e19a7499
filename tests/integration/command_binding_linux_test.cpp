// What a user of a Wayland desktop without the GlobalShortcuts portal is told to bind.
#include "platform/linux/system/command_binding_linux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrik::platform {
namespace {

// Checks the advice for binding a key in two halves: command_binding turns the desktop string and
// the executable path into a desktop key and a command line, and binding_hint turns such a pair
// into one sentence. The halves meet only in the CommandBinding value, which each test writes out
// by hand, so neither test depends on the other's result.
TEST(CommandBinding, NamesTheDesktopAndAPasteableCommand) {
  struct Case {
    std::string current_desktop;
    std::string executable;
    CommandBinding binding;
  };
  // One matching entry in the colon-separated list is enough: "ubuntu:GNOME" gives "gnome". KDE,
  // river and an empty string give an empty key, and an empty path falls back to the bare command
  // name. In the o'neil row, '\'' closes the quotes, adds an escaped quote and opens them again.
  const std::vector<Case> cases = {
      {"GNOME", "/usr/lib/tavrik/tavrik", {"gnome", "/usr/lib/tavrik/tavrik --toggle"}},
      {"ubuntu:GNOME", "/opt/tavrik", {"gnome", "/opt/tavrik --toggle"}},
      {"sway", "/opt/tavrik", {"sway", "/opt/tavrik --toggle"}},
      {"Hyprland", "/opt/tavrik", {"hyprland", "/opt/tavrik --toggle"}},
      {"KDE", "/opt/tavrik", {"", "/opt/tavrik --toggle"}},
      {"GNOME-Flashback:GNOME", "/opt/tavrik", {"gnome", "/opt/tavrik --toggle"}},
      {"", "/opt/tavrik", {"", "/opt/tavrik --toggle"}},
      {"river", "", {"", "tavrik --toggle"}},
      // A shell (sway, Hyprland) or a shell-like split (GNOME) reads the command: quoted when
      // the path would be cut or read otherwise.
      {"sway",
       "/home/léa/Mes programmes/tavrik",
       {"sway", "'/home/léa/Mes programmes/tavrik' --toggle"}},
      {"sway", "/home/o'neil/tavrik;x", {"sway", "'/home/o'\\''neil/tavrik;x' --toggle"}},
      {"sway", "/opt/$HOME/tavrik", {"sway", "'/opt/$HOME/tavrik' --toggle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current_desktop + " " + c.executable);
    EXPECT_EQ(command_binding(c.current_desktop, c.executable), c.binding);
  }
}

TEST(CommandBinding, OneSentenceInTheDesktopsOwnTerms) {
  EXPECT_EQ(binding_hint({"gnome", "/opt/tavrik --toggle"}),
            "to dictate, bind a key to the command “/opt/tavrik --toggle” in Settings → Keyboard → "
            "View and Customize Shortcuts → Custom Shortcuts");
  // Without --no-repeat, holding F9 down would run the toggle again and again.
  EXPECT_EQ(binding_hint({"sway", "/opt/tavrik --toggle"}),
            "to dictate, add “bindsym --no-repeat F9 exec /opt/tavrik --toggle” to the sway "
            "configuration");
  // The empty field before F9 is the modifier list, so the key is bound alone.
  EXPECT_EQ(binding_hint({"hyprland", "/opt/tavrik --toggle"}),
            "to dictate, add “bind = , F9, exec, /opt/tavrik --toggle” to the Hyprland "
            "configuration");
  EXPECT_EQ(binding_hint({"", "/opt/tavrik --toggle"}),
            "to dictate, bind a key to the command “/opt/tavrik --toggle” in the desktop's "
            "keyboard settings");
}

}  // namespace
}  // namespace tavrik::platform
