/*
 * Recognises the launch options, both in this process's own arguments and in those handed over by
 * another launch, with command_option as the single list of command spellings.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include <optional>

namespace tavrik {
namespace {

std::optional<LaunchCommand> command_option(std::string_view arg) {
  if (arg == "--toggle") return LaunchCommand::Toggle;
  if (arg == "--cancel") return LaunchCommand::Cancel;
  return std::nullopt;
}

}  // namespace

Result<CommandLine, std::string> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  for (const std::string& arg : args) {
    if (auto command = command_option(arg)) {
      // One press per launch: a key binding runs exactly one of them, alone.
      if (args.size() != 1) return std::unexpected(fmt::format("{} takes no other argument", arg));
      line.command = *command;
    } else if (arg == "--automation") {
      line.automation = true;
    } else if (arg.starts_with('-')) {
      // A lone "-" is refused too.
      return std::unexpected(fmt::format("unknown option {}", arg));
    }
  }
  return line;
}

LaunchCommand handed_over_command(std::span<const std::string> args) {
  // The program path counts here: {"tavrik", "--toggle"} gives Toggle, while a third argument
  // gives None.
  if (args.size() != 2) return LaunchCommand::None;
  return command_option(args[1]).value_or(LaunchCommand::None);
}

}  // namespace tavrik
