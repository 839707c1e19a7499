#pragma once
// The body of the process's main function: start-up in order, the main loop, and the exit.

namespace tavrik {

// Main thread. Loads the settings and the history, builds the shared state, the application
// context (on its 8 MiB thread), the desktop with every platform service (the services record),
// the async runtime and the application's components, then runs the setup hook and the main loop.
// When the loop ends, every thread is stopped and joined before the process exits with the loop's
// code; run does not return. The command line is app/command_line.h's: an option it does not
// know ends the process with status 2 and the usage line.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tavrik
