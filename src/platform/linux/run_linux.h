#pragma once
// The body of the process's main function on Linux: start-up in order, then the GTK main loop.

namespace tavrik {

// Main thread. Does not return: the process exits from within the event loop with its exit code.
// Options of ours: --automation lets WebKitWebDriver drive the windows (end-to-end tests).
[[noreturn]] void run(int argc, char** argv);

}  // namespace tavrik
