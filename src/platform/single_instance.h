#pragma once
// One running instance per user. The first launch becomes the primary: it holds the instance
// lock for as long as it runs and listens on a per-user Unix socket ($XDG_RUNTIME_DIR/
// tavrik-instance.sock or, without a runtime folder of this user's alone, one per display in the
// 0700 folder "tavrik" of the user's cache folder, $XDG_CACHE_HOME or ~/.cache). A later launch
// hands its arguments and working directory over there and ends. Both sides check the other's uid
// (SO_PEERCRED), and a socket left by a crashed instance (its lock is free) is taken over.
//
// A hand-over counts only once the launch confirms it: the primary answers the message, the launch
// then commits, and the primary acts on a commit alone. A launch that gives up (5 s for the whole
// hand-over) has never committed, so a primary that wakes up later does nothing with it.
//
// Plain POSIX, no toolkit: the launcher links it alone (app/launch.h), so that a launch that only
// hands over loads nothing of the application.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace tavrik::platform {

struct HandedOver {};  // another instance of this user took the arguments: end with status 0
// An instance of this user is running but did not take the arguments (stopped, or stuck): a
// second copy must not start beside it.
struct Unanswered {
  std::string reason;
};

// What the primary holds, as plain descriptors: the launcher passes them to the application it
// loads, which adopts them.
struct InstanceHandles {
  int listen_fd = -1;
  int lock_fd = -1;
  std::string socket_path;
};

class SingleInstance {
 public:
  using OnSecondInstance = std::function<void(std::vector<std::string> args, std::string cwd)>;

  using Acquired = std::variant<std::unique_ptr<SingleInstance>, HandedOver, Unanswered>;

  // Becomes the primary instance, or hands `args` and `cwd` to the running one. An error means
  // the guard is unavailable (its folder, lock or socket name is unusable, said in the error):
  // nothing can tell whether another instance runs.
  static Result<Acquired, std::string> acquire(const std::vector<std::string>& args,
                                               const std::string& cwd);

  // Takes over what release() gave up (in the application the launcher loaded).
  static std::unique_ptr<SingleInstance> adopt(InstanceHandles handles);
  // Gives the descriptors up to the caller, who must pass them on to adopt().
  InstanceHandles release();

  // Once: accepts hand-overs on a thread of its own and calls on_second_instance there with each
  // committed one; the callee posts to the main thread itself. A connection is closed when it
  // sends more than a hand-over holds, a message nested too deep or not a hand-over, or when it
  // has not finished within its deadline; at most a few are open at once, the oldest giving way
  // to a new one, so that neither memory nor threads grow with what peers send.
  void serve(OnSecondInstance on_second_instance);

  // Stops serving, removes the socket and then frees the lock, so that the next start (a restart)
  // becomes primary at once.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::platform
