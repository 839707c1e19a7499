/*
 * Runs the installer on its own thread and waits for it for a limited time. Both sides share
 * ownership of the progress record, so a thread detached after the limit can still report its end
 * when this object is gone.
 */
#include "app/identity_install.h"

#include <exception>
#include <utility>

#include "base/log.h"

namespace tavrik {

IdentityInstall::IdentityInstall(std::function<void()> install)
    : thread_([progress = progress_, install = std::move(install)] {
        // An exception leaving a thread's function would end the whole process.
        try {
          install();
        } catch (const std::exception& e) {
          log::error("Warning: the desktop entry was not installed: {}", e.what());
        } catch (...) {
          log::error("Warning: the desktop entry was not installed");
        }
        std::lock_guard lock(progress->mutex);
        progress->ended = true;
        progress->ended_changed.notify_all();
      }) {}

IdentityInstall::~IdentityInstall() {
  // Destroying a joinable thread would do the same, so it is joined or detached first.
  if (thread_.joinable()) finish_within(std::chrono::milliseconds(0));
}

bool IdentityInstall::finish_within(std::chrono::milliseconds limit) {
  bool ended = false;
  {
    std::unique_lock lock(progress_->mutex);
    ended = progress_->ended_changed.wait_for(lock, limit, [this] { return progress_->ended; });
  }
  if (ended) {
    thread_.join();
    return true;
  }
  log::error(
      "Warning: the desktop entry is still being installed; starting without waiting for it");
  thread_.detach();
  return false;
}

}  // namespace tavrik
