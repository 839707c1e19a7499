#pragma once
// What commands, hooks and tasks reach the rest of the application through: the platform services
// record, the async runtime and the shared state. Cheap to copy; the services and the runtime
// outlive every handle (start-up owns them and stops every thread before they go).
#include <memory>

#include "core/app_state.h"
#include "infra/async_runtime.h"
#include "platform/services.h"

namespace tavrik {

struct AppHandle {
  const platform::Services& services;
  AsyncRuntime& runtime;
  std::shared_ptr<AppState> state;

  platform::Shell& shell() const { return services.shell; }
};

}  // namespace tavrik
