#pragma once
// The command line. Besides sign-in links (handed to the running copy), a desktop's own key
// binding can run `tavrik --toggle` or `tavrik --cancel`: the launch hands the option to the
// running copy, which acts as on one press of the toggle or the cancel hotkey.
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavrik {

enum class LaunchCommand { None, Toggle, Cancel };

struct CommandLine {
  LaunchCommand command = LaunchCommand::None;
  // Lets WebKitWebDriver drive the windows (end-to-end tests).
  bool automation = false;
};

inline constexpr std::string_view kUsage = "usage: tavrik [--toggle | --cancel | tavrik://link]";

// `args` without the program path. Arguments that do not begin with "-" are data (a link) and
// pass. An unknown option, or --toggle / --cancel beside any other argument, answers why.
Result<CommandLine, std::string> parse_command_line(std::span<const std::string> args);

// What a launch handed to the running copy asks for. `args` come from another process (the
// program path first): they are only compared with the two options, and anything but a lone
// --toggle or --cancel is None.
LaunchCommand handed_over_command(std::span<const std::string> args);

}  // namespace tavrik
