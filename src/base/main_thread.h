#pragma once
// The main thread is the process's first thread: the one that runs main() and, on it, the GUI
// toolkit's loop. Functions whose headers reserve them for it check it on entry: in debug and
// test builds (TAVRIK_MAIN_THREAD_CHECKS) a call from another thread aborts, naming the function;
// a release build leaves the check out.
#include <source_location>

namespace tavrik {

// Any thread.
bool on_main_thread();

// Prints "{function} must run on the main thread" on standard error and aborts.
[[noreturn]] void abort_off_main_thread(const char* function);

inline void verify_on_main_thread(
    [[maybe_unused]] std::source_location caller = std::source_location::current()) {
#ifdef TAVRIK_MAIN_THREAD_CHECKS
  if (!on_main_thread()) abort_off_main_thread(caller.function_name());
#endif
}

}  // namespace tavrik
