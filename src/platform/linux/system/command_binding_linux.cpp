/*
 * Builds the command that a user binds to a key by hand, then words the advice on where to enter
 * it. command_binding looks for known names in the desktop string and stores the lowercase form;
 * binding_hint compares against exactly those strings, so a desktop added to one needs adding to
 * the other. An unknown desktop leaves the field empty and gets the general sentence.
 */
#include "platform/linux/system/command_binding_linux.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tavrik::platform {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
    // casts.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Desktops run the command through a shell (sway, Hyprland) or split it as one does (GNOME).
std::string shell_word(const std::string& text) {
  // An empty text would vanish as a shell word, so it counts as not plain and becomes ''.
  const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
  });
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds \' and
  // reopens it: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

CommandBinding command_binding(std::string_view current_desktop,
                               const std::filesystem::path& executable) {
  // Without our own path (it cannot be read), the name an installed copy is found by.
  const std::string program = executable.empty() ? "tavrik" : shell_word(executable.string());
  CommandBinding binding{.desktop = "", .command = program + " --toggle"};
  // For "ubuntu:GNOME" the names are [0, 6) and [7, 12); start then becomes 13, past the size of
  // 12, and the loop ends. An empty string gives one empty name, which matches nothing.
  for (std::size_t start = 0; start <= current_desktop.size();) {
    const std::size_t end = std::min(current_desktop.find(':', start), current_desktop.size());
    const std::string_view name = current_desktop.substr(start, end - start);
    for (std::string_view known : {"gnome", "sway", "hyprland"}) {
      // There is no early exit, so with several known names in the list the last one wins.
      if (equal_ignoring_case(name, known)) binding.desktop = known;
    }
    start = end + 1;
  }
  return binding;
}

std::string binding_hint(const CommandBinding& binding) {
  if (binding.desktop == "gnome") {
    return fmt::format(
        "to dictate, bind a key to the command “{}” in Settings → Keyboard → View and Customize "
        "Shortcuts → Custom Shortcuts",
        binding.command);
  }
  if (binding.desktop == "sway") {
    return fmt::format("to dictate, add “bindsym --no-repeat F9 exec {}” to the sway configuration",
                       binding.command);
  }
  if (binding.desktop == "hyprland") {
    return fmt::format("to dictate, add “bind = , F9, exec, {}” to the Hyprland configuration",
                       binding.command);
  }
  return fmt::format(
      "to dictate, bind a key to the command “{}” in the desktop's keyboard settings",
      binding.command);
}

}  // namespace tavrik::platform
