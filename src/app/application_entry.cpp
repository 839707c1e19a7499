/*
 * Rebuilds C++ objects from the launcher's plain C record and hands the main thread to
 * tavrik::run.
 */
#include "app/application_entry.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/run.h"
#include "platform/single_instance.h"

extern "C" __attribute__((visibility("default"))) void tavrik_application_main_v1(
    const TavrikLaunch* launch) {
  std::unique_ptr<tavrik::platform::SingleInstance> instance;
  // Zero is a valid descriptor, so only a negative one means no guard; `instance` then stays null.
  if (launch->instance_listen_fd >= 0) {
    instance = tavrik::platform::SingleInstance::adopt(
        {launch->instance_listen_fd, launch->instance_lock_fd, launch->instance_socket_path});
  }
  std::vector<std::string> restart_args(launch->restart_argv,
                                        launch->restart_argv + launch->restart_argc);
  tavrik::run(launch->argc, launch->argv, std::move(instance), std::move(restart_args));
}

// A symbol looked up by name carries no type, so the signature is checked against the shared
// typedef here.
static_assert(std::is_same_v<decltype(tavrik_application_main_v1), TavrikApplicationMain>);
