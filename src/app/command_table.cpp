#include "app/command_table.h"

#include <atomic>
#include <exception>
#include <utility>

namespace tavrik {

namespace {

CommandOutcome to_outcome(CommandResult result) {
  const Json json = TRY(std::move(result));
  try {
    return json.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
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

// The single answer of one call, shared by every copy of its CommandAnswer: the first outcome is
// sent, later ones are dropped, and a call left unanswered when the last copy goes is answered
// then.
class SingleAnswer {
 public:
  explicit SingleAnswer(Responder respond) : respond_(std::move(respond)) {}
  ~SingleAnswer() { give(std::unexpected(std::string("command failed"))); }
  SingleAnswer(const SingleAnswer&) = delete;
  SingleAnswer& operator=(const SingleAnswer&) = delete;

  void give(CommandResult result) {
    if (answered_.exchange(true)) return;
    if (respond_) respond_(to_outcome(std::move(result)));
  }

 private:
  Responder respond_;
  std::atomic<bool> answered_{false};
};

// Runs the handler and turns whatever it does into exactly one answer.
void run_handler(const CommandSpec& spec, const App& app, const CommandCall& call) {
  auto single = std::make_shared<SingleAnswer>(call.respond);
  try {
    if (spec.deferred) {
      spec.deferred(app, call, [single](CommandResult result) { single->give(std::move(result)); });
    } else {
      single->give(spec.handler(app, call));
    }
  } catch (...) {
    single->give(failure_of(std::current_exception()));
  }
}

}  // namespace

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  for (const CommandSpec& spec : table) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

void dispatch_command(const CommandSpec& spec, const App& app, CommandCall call) {
  if (spec.kind == CommandKind::Sync) {
    run_handler(spec, app, call);
    return;
  }
  // Arguments are read inside the task, so their errors are answered from there too.
  app.runtime.spawn([&spec, app, call = std::move(call)] { run_handler(spec, app, call); });
}

}  // namespace tavrik
