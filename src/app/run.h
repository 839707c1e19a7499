#pragma once
// The application's start-up in order, the main loop, and the exit: what the launcher
// (app/launch.h) runs once a launch is to be the running copy.
#include <memory>
#include <string>
#include <vector>

#include "platform/single_instance.h"

namespace tavrik {

// Main thread. Loads the settings and the history, builds the shared state, the application
// context (on its 8 MiB thread), the desktop with every platform service (the services record),
// the async runtime and the application's components, then runs the setup hook and the main loop.
// When the loop ends, every thread is stopped and joined before the process exits with the loop's
// code; run does not return. The command line is app/command_line.h's (the launcher has checked
// it). `instance` is the single-instance guard the launch holds, served from here on; without it
// the application folder is left as it is. `restart_args` is the command line a restart runs.
[[noreturn]] void run(int argc, char** argv, std::unique_ptr<platform::SingleInstance> instance,
                      std::vector<std::string> restart_args);

}  // namespace tavrik
