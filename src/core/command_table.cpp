#include "core/command_table.h"

#include <atomic>
#include <exception>
#include <utility>

namespace tavrik {

namespace {

CommandOutcome to_outcome(CommandResult result) {
  if (!result) return std::unexpected(std::move(result.error()));
  try {
    return result->dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

CommandResult failure_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("command failed"));
  }
}

// Runs the handler and turns whatever it does into exactly one answer.
void run_handler(const CommandSpec& spec, const AppHandle& app, const CommandCall& call) {
  CommandReply reply(call.respond);
  try {
    if (const auto* handler = std::get_if<CommandHandler>(&spec.handler)) {
      reply((*handler)(app, call));
    } else {
      std::get<DeferredHandler>(spec.handler)(app, call, reply);
    }
  } catch (...) {
    reply(failure_of(std::current_exception()));
  }
}

}  // namespace

struct CommandReply::Shared {
  explicit Shared(Responder respond) : respond(std::move(respond)) {}
  ~Shared() {
    if (!answered.exchange(true) && respond)
      respond(std::unexpected(std::string("command failed")));
  }
  Responder respond;
  std::atomic<bool> answered{false};
};

CommandReply::CommandReply(Responder respond)
    : shared_(std::make_shared<Shared>(std::move(respond))) {}

void CommandReply::operator()(CommandResult result) const {
  if (shared_->answered.exchange(true)) return;
  if (shared_->respond) shared_->respond(to_outcome(std::move(result)));
}

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  for (const CommandSpec& spec : table) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

void dispatch_command(const CommandSpec& spec, const AppHandle& app, CommandCall call) {
  if (spec.kind == CommandKind::Sync) {
    run_handler(spec, app, call);
    return;
  }
  // Arguments are read inside the task, so their errors are answered from there too.
  app.runtime->spawn([&spec, app, call = std::move(call)] { run_handler(spec, app, call); });
}

}  // namespace tavrik
