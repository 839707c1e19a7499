#pragma once
// The primary's side of the hand-over: one thread that accepts launches on the listening socket
// and reads them without blocking, each connection with one deadline for the whole exchange and at
// most kMaxHandOverConnections open at once. Memory stays within the connections' buffers, whatever
// peers send or hold back.
#include <chrono>
#include <functional>
#include <thread>

#include "base/unique_fd.h"
#include "platform/linux/instance/hand_over_message.h"

namespace tavrik::platform {

// A launch needs a few milliseconds; the launch itself gives up after 5 s.
inline constexpr auto kHandOverDeadline = std::chrono::seconds(5);
// Real launches come one per key press. When this many are open, the oldest gives way: a peer that
// holds connections open cannot keep a real launch out.
inline constexpr std::size_t kMaxHandOverConnections = 16;

class HandOverServer {
 public:
  using Deliver = std::function<void(HandOverMessage)>;

  // Starts serving `listen_fd` (which stays the caller's): `deliver` runs on the server's thread
  // with each committed hand-over.
  HandOverServer(int listen_fd, Deliver deliver);
  // Stops the thread and closes every connection unanswered.
  ~HandOverServer();
  HandOverServer(const HandOverServer&) = delete;
  HandOverServer& operator=(const HandOverServer&) = delete;

  // Whether the thread runs (it cannot start without its wake-up descriptor).
  bool running() const { return thread_.joinable(); }

 private:
  void loop(int listen_fd);

  Deliver deliver_;
  UniqueFd wake_;
  std::thread thread_;
};

}  // namespace tavrik::platform
