#pragma once
// One page call of an application command, as the shell's bridge hands it to the dispatcher.
#include <functional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace tavrik {

// Success carries the result as compact JSON text; failure carries the error text.
using CommandOutcome = Result<std::string, std::string>;
// Called exactly once per call, from any thread.
using Responder = std::function<void(CommandOutcome)>;

struct CommandCall {
  std::string name;
  Json arguments = Json::object();
  std::string window_label;
  Responder respond;
};

}  // namespace tavrik
