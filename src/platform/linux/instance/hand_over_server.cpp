#include "platform/linux/instance/hand_over_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/linux/instance/instance_place_linux.h"

namespace tavrik::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  enum class Stage { Head, Body, Commit };

  UniqueFd fd;
  Clock::time_point deadline;
  Stage stage = Stage::Head;
  std::string data;  // the head, then the body, as far as it came
  std::size_t wanted = kHandOverHeadBytes;
  HandOverMessage message;  // once read, until committed
};

// Reads what has arrived; answers whether the connection stays open.
bool advance(Connection& c, const HandOverServer::Deliver& deliver) {
  for (;;) {
    if (c.stage == Connection::Stage::Commit) {
      char byte = 0;
      const ssize_t n = ::recv(c.fd.get(), &byte, 1, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n == 1 && byte == kCommit) deliver(std::move(c.message));
      return false;
    }
    const std::size_t had = c.data.size();
    c.data.resize(c.wanted);
    const ssize_t n = ::recv(c.fd.get(), c.data.data() + had, c.wanted - had, MSG_DONTWAIT);
    c.data.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 && errno == EAGAIN;  // an end before the commit: nothing to do
    if (c.data.size() < c.wanted) continue;
    if (c.stage == Connection::Stage::Head) {
      const auto size = hand_over_body_size(c.data);
      if (!size) return false;
      c.stage = Connection::Stage::Body;
      c.wanted = *size;
      c.data.clear();
      continue;
    }
    auto message = decode_hand_over(c.data);
    if (!message) return false;
    c.message = std::move(*message);
    c.data = std::string();
    const char taken = kTaken;
    if (::send(c.fd.get(), &taken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return false;
    c.stage = Connection::Stage::Commit;
  }
}

// Closes a connection before it ended by itself. A launch that was answered may have committed
// just now: once reading is shut its commit can no longer arrive (the launch's send fails, and it
// knows it was not handed over), so a commit is acted on exactly when it is already queued.
void drop(Connection& c, const HandOverServer::Deliver& deliver) {
  if (c.stage == Connection::Stage::Commit) {
    ::shutdown(c.fd.get(), SHUT_RD);
    char byte = 0;
    if (::recv(c.fd.get(), &byte, 1, MSG_DONTWAIT) == 1 && byte == kCommit) {
      deliver(std::move(c.message));
    }
  }
  c.fd.reset();
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

HandOverServer::HandOverServer(int listen_fd, Deliver deliver)
    : deliver_(std::move(deliver)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Accepting goes on until nothing waits, which a blocking socket would wait out.
  const int flags = ::fcntl(listen_fd, F_GETFL);
  if (!wake_ || flags < 0 || ::fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    log::error("Single instance unavailable: {}", std::strerror(errno));
    return;
  }
  thread_ = std::thread([this, listen_fd] { loop(listen_fd); });
}

HandOverServer::~HandOverServer() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void HandOverServer::loop(int listen_fd) {
  std::vector<Connection> open;  // oldest first, so also by deadline
  std::vector<pollfd> polled;
  for (;;) {
    polled.assign({{wake_.get(), POLLIN, 0}, {listen_fd, POLLIN, 0}});
    for (const Connection& c : open) polled.push_back({c.fd.get(), POLLIN, 0});
    const int timeout = open.empty() ? -1 : milliseconds_until(open.front().deadline);
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
      log::error("Single instance: no more hand-overs: poll: {}", std::strerror(errno));
      break;
    }
    if (polled[0].revents != 0) break;

    for (std::size_t i = 0; i < open.size(); ++i) {
      if (polled[i + 2].revents != 0 && !advance(open[i], deliver_)) open[i].fd.reset();
    }
    std::erase_if(open, [](const Connection& c) { return !c.fd; });
    const auto now = Clock::now();
    while (!open.empty() && open.front().deadline <= now) {
      drop(open.front(), deliver_);
      open.erase(open.begin());
    }

    if ((polled[1].revents & POLLIN) == 0) continue;
    // At most a cap's worth per round, so that a flood of connections cannot hold the loop.
    for (std::size_t accepted = 0; accepted < kMaxHandOverConnections; ++accepted) {
      UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;
      }
      if (!peer_is_this_user(fd.get())) continue;
      if (open.size() >= kMaxHandOverConnections) {
        drop(open.front(), deliver_);
        open.erase(open.begin());
      }
      open.push_back(Connection{.fd = std::move(fd), .deadline = now + kHandOverDeadline});
    }
  }
  for (Connection& c : open) c.fd.reset();
}

}  // namespace tavrik::platform
