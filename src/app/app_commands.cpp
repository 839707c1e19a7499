/*
 * Joins the six subsystem lists into one table, indexes it by name and serves page calls from it.
 * The table is built on first use and then lives until the process ends, which the index and the
 * tasks spawned by dispatch_command rely on, since both refer to its specs in place. A call passes
 * from invoke_handler through find_command to dispatch_command.
 */
#include "app/app_commands.h"

#include <unordered_map>
#include <vector>

#include "app/account_commands.h"
#include "app/history_commands.h"
#include "app/hotkey_commands.h"
#include "app/recording_commands.h"
#include "app/settings_commands.h"
#include "app/utility_commands.h"
#include "base/log.h"
#include "base/main_thread.h"

namespace tavrik {

namespace {

std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> table;
  auto add = [&table](std::vector<CommandSpec> specs) {
    for (CommandSpec& spec : specs) table.push_back(std::move(spec));
  };
  add(settings_commands());
  add(utility_commands());
  add(hotkey_commands());
  add(account_commands());
  add(history_commands());
  add(recording_commands());
  return table;
}

struct Table {
  std::vector<CommandSpec> specs = build_table();
  // Points into `specs`, so it must be filled after `specs` is complete: a later push_back could
  // move the elements and leave these pointers dangling.
  std::unordered_map<std::string_view, const CommandSpec*> by_name;

  Table() {
    for (const CommandSpec& spec : specs) {
      // emplace keeps the first entry and reports false for a repeated name, so a clash stops the
      // process when the table is built.
      if (!by_name.emplace(spec.name, &spec).second) {
        log::error("command {} is registered twice", spec.name);
        std::abort();
      }
    }
  }
};

// Immutable once built: the same table for every application in the process.
const Table& table() {
  static const Table instance;
  return instance;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table().specs; }

const CommandSpec* find_command(std::string_view name) {
  const auto& by_name = table().by_name;
  auto found = by_name.find(name);
  return found == by_name.end() ? nullptr : found->second;
}

bool invoke_handler(const App& app, CommandCall call) {
  verify_on_main_thread();
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  dispatch_command(*spec, app, std::move(call));
  return true;
}

}  // namespace tavrik
