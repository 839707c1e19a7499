#include "core/command_table.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "core/account_commands.h"
#include "core/settings_commands.h"
#include "dictation/history_commands.h"
#include "dictation/recording_commands.h"

namespace tavrik {

namespace {

std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> table;
  auto add = [&table](std::vector<CommandSpec> specs) {
    for (CommandSpec& spec : specs) table.push_back(std::move(spec));
  };
  add(settings_commands());
  add(account_commands());
  add(history_commands());
  add(recording_commands());
  return table;
}

struct Table {
  std::vector<CommandSpec> specs = build_table();
  std::unordered_map<std::string_view, const CommandSpec*> by_name;

  Table() {
    for (const CommandSpec& spec : specs) {
      if (!by_name.emplace(spec.name, &spec).second) {
        std::fprintf(stderr, "command %.*s is registered twice\n",
                     static_cast<int>(spec.name.size()), spec.name.data());
        std::abort();
      }
    }
  }
};

const Table& table() {
  static const Table instance;
  return instance;
}

// Runs the handler and turns whatever it does into exactly one outcome.
CommandOutcome run_handler(const CommandSpec& spec, const AppHandle& app, const CommandCall& call) {
  try {
    CommandResult result = spec.handler(app, call);
    if (!result) return std::unexpected(std::move(result.error()));
    return result->dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("command failed"));
  }
}

void answer(const CommandCall& call, CommandOutcome outcome) {
  if (call.respond) call.respond(std::move(outcome));
}

}  // namespace

std::span<const CommandSpec> command_table() { return table().specs; }

const CommandSpec* find_command(std::string_view name) {
  const auto& by_name = table().by_name;
  auto found = by_name.find(name);
  return found == by_name.end() ? nullptr : found->second;
}

void dispatch_command(const CommandSpec& spec, const AppHandle& app, CommandCall call) {
  if (spec.kind == CommandKind::Sync) {
    answer(call, run_handler(spec, app, call));
    return;
  }
  // Arguments are read inside the task, so their errors are answered from there too.
  app.runtime->spawn(
      [&spec, app, call = std::move(call)] { answer(call, run_handler(spec, app, call)); });
}

bool invoke_handler(const AppHandle& app, CommandCall call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  dispatch_command(*spec, app, std::move(call));
  return true;
}

}  // namespace tavrik
