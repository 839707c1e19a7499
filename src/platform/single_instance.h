#pragma once
// One running instance per user. The first launch listens on a per-user Unix socket
// ($XDG_RUNTIME_DIR/tavrik-instance.sock, or an abstract name carrying the uid when there is no
// runtime folder); a later launch sends its arguments and working directory there and ends. Both
// sides check the other's uid (SO_PEERCRED), so only the same user can hand over, and a socket
// left by a crashed instance is taken over. No session bus is needed.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tavrik::platform {

struct HandedOver {};  // another instance of this user took the arguments: end with status 0

class SingleInstance {
 public:
  using OnSecondInstance = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Becomes the primary instance, or hands `args` and `cwd` to the running one. An error means
  // neither was possible (the caller decides whether to run alone).
  static std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, std::string>
  acquire(const std::vector<std::string>& args, const std::string& cwd);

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
