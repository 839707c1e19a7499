#pragma once
// The launcher entry, its icons and the link handler (platform/desktop_entry.h), installed at each
// start on a thread of their own. The desktop portal knows the application by that entry, so the
// start waits for it, but only briefly: nothing found in the user's folders may hold the start.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tavrik {

// How long the start waits for the installation before it goes on without it.
inline constexpr std::chrono::seconds kIdentityInstallWait{2};

// One installation under way (run() gives it the platform's installer). Whatever it throws is
// logged on its own thread.
class IdentityInstall {
 public:
  explicit IdentityInstall(std::function<void()> install);
  // As finish_within(0).
  ~IdentityInstall();
  IdentityInstall(const IdentityInstall&) = delete;
  IdentityInstall& operator=(const IdentityInstall&) = delete;

  // Waits until the installation has ended, at most `limit`, and answers whether it has. One
  // still running then is left to end on its own (it holds nothing of the caller's), with a
  // warning. Once only.
  bool finish_within(std::chrono::milliseconds limit);

 private:
  struct Progress {
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool ended = false;
  };
  std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
  std::thread thread_;
};

}  // namespace tavrik
