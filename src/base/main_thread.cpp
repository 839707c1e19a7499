#include "base/main_thread.h"

#include <cstdlib>
#include <thread>

#include "base/log.h"

namespace tavrik {

namespace {

// Static initialisation runs on the first thread before any other thread starts: before main(), or
// as the launcher loads the application library on that thread.
const std::thread::id main_thread_id = std::this_thread::get_id();

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void abort_off_main_thread(const char* function) {
  log::error("{} must run on the main thread", function);
  std::abort();
}

}  // namespace tavrik
