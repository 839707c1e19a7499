#pragma once
// One running instance per user. The first launch listens on a per-user Unix socket
// ($XDG_RUNTIME_DIR/tavrik-instance.sock or, without a runtime folder of this user's alone, one
// per display in the 0700 folder "tavrik" of the user's cache folder, $XDG_CACHE_HOME or
// ~/.cache); a later launch sends its arguments and working directory there and ends. Both sides
// check the other's uid (SO_PEERCRED), so only the same user can hand over, and a socket left by
// a crashed instance is taken over. A launch waits 5 s at most for each step: the lock that
// orders simultaneous launches, the connection, the hand-over. No session bus is needed.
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

class SingleInstance {
 public:
  using OnSecondInstance = std::function<void(std::vector<std::string> args, std::string cwd)>;

  using Acquired = std::variant<std::unique_ptr<SingleInstance>, HandedOver, Unanswered>;

  // Becomes the primary instance, or hands `args` and `cwd` to the running one. An error means
  // no instance was found and none could be set up: the caller may run alone, but must then leave
  // alone what belongs to the instance (the start-up tidy of the application folder).
  static Result<Acquired, std::string> acquire(const std::vector<std::string>& args,
                                               const std::string& cwd);

  // Main thread, once the GLib main loop exists: accepts hand-overs (served by GIO, each read on
  // a pool thread) and calls on_second_instance with them from a pool thread; the callee posts
  // to the main thread itself.
  void serve(OnSecondInstance on_second_instance);

  // Stops serving and removes the socket, so the next start (a restart) becomes primary at once.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::platform
