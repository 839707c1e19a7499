#include "core/command_table.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/account_commands.h"
#include "core/hotkey_commands.h"
#include "core/settings_commands.h"
#include "core/utility_commands.h"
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
  add(utility_commands());
  add(hotkey_commands());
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

// A value as compact JSON text in member order; a value that cannot be serialised answers the
// serialiser's message.
CommandOutcome to_outcome(CommandResult result) {
  if (!result) return std::unexpected(std::move(result.error()));
  try {
    return result->dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Runs the handler and turns whatever it does into exactly one outcome.
CommandOutcome run_handler(const CommandSpec& spec, const AppHandle& app, const CommandCall& call) {
  try {
    return to_outcome(spec.handler(app, call));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("command failed"));
  }
}

void answer(const CommandCall& call, CommandOutcome outcome) {
  if (call.respond) call.respond(std::move(outcome));
}

// The single answer of a deferred call, shared by every copy of its CommandAnswer: the first
// outcome is sent, later ones are dropped, and a call left unanswered when the last copy goes is
// answered then, so no page call stays pending for ever.
class DeferredAnswer {
 public:
  explicit DeferredAnswer(Responder respond) : respond_(std::move(respond)) {}
  ~DeferredAnswer() { give(std::unexpected(std::string("command failed"))); }
  DeferredAnswer(const DeferredAnswer&) = delete;
  DeferredAnswer& operator=(const DeferredAnswer&) = delete;

  void give(CommandOutcome outcome) {
    if (answered_.exchange(true)) return;
    if (respond_) respond_(std::move(outcome));
  }

 private:
  Responder respond_;
  std::atomic<bool> answered_{false};
};

void run_deferred(const CommandSpec& spec, const AppHandle& app, const CommandCall& call) {
  auto shared = std::make_shared<DeferredAnswer>(call.respond);
  CommandAnswer give = [shared](CommandResult result) {
    shared->give(to_outcome(std::move(result)));
  };
  try {
    spec.deferred(app, call, std::move(give));
  } catch (const std::exception& e) {
    shared->give(std::unexpected(std::string(e.what())));
  } catch (...) {
    shared->give(std::unexpected(std::string("command failed")));
  }
}

void run_call(const CommandSpec& spec, const AppHandle& app, const CommandCall& call) {
  if (spec.deferred) {
    run_deferred(spec, app, call);
  } else {
    answer(call, run_handler(spec, app, call));
  }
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
    run_call(spec, app, call);
    return;
  }
  // Arguments are read inside the task, so their errors are answered from there too.
  app.runtime->spawn([&spec, app, call = std::move(call)] { run_call(spec, app, call); });
}

bool invoke_handler(const AppHandle& app, CommandCall call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  dispatch_command(*spec, app, std::move(call));
  return true;
}

}  // namespace tavrik
