#pragma once
// Builds a CommandCall whose responder records what the dispatcher answers, from any thread.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/command_call.h"

namespace tavrik::testing {

class CallProbe {
 public:
  // A call of `name` with `arguments` from `window_label`, answering into this probe.
  CommandCall call(std::string name, Json arguments = Json::object(),
                   std::string window_label = "settings") const;

  // Every answer received, in order (a correct dispatcher gives one per call).
  std::vector<CommandOutcome> outcomes() const;
  std::size_t count() const;
  // The single answer; fails the test if there is not exactly one.
  CommandOutcome only() const;
  // Waits until `count` answers came; false after `timeout` (stretched by the run's patience).
  bool wait_for(std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<CommandOutcome> outcomes;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tavrik::testing
