/*
 * Plays a script of replies over plain sockets, with one thread accepting and one more for each
 * connection. Requests are numbered in arrival order across all connections; the number picks the
 * script step and the slot where the request is recorded. The mutex guards the records,
 * descriptors and connection threads, while the stop flag and its condition variable wake threads
 * that pause or hold. Descriptors are closed only in the destructor, once the threads that use
 * them have been joined.
 */
#include "support/raw_http_server.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tavrik::testing {
namespace {

// The search starts at the first line break, which skips the request line. The name is 15
// characters long with its colon, and strtoull skips the blanks before the number.
std::optional<std::size_t> content_length(const std::string& head) {
  std::size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    const std::size_t start = line + 2;
    line = head.find("\r\n", start);
    const std::string header = head.substr(start, line - start);
    if (header.size() > 15 && strncasecmp(header.c_str(), "Content-Length:", 15) == 0) {
      return std::strtoull(header.c_str() + 15, nullptr, 10);
    }
  }
  return std::nullopt;
}

}  // namespace

RawHttpServer::RawHttpServer(std::vector<RawHttpStep> script) : script_(std::move(script)) {
  // At least one step must exist, or the size() - 1 in serve() would wrap around.
  if (script_.empty()) script_.emplace_back();
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before listen() so that accepted sockets inherit it.
  const int small = 4096;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  ::listen(listen_fd_, 16);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: the flag is set under the mutex so no waiter misses the wakeup, and the
// acceptor is joined before the connections are shut down so none can be added afterwards. The
// threads are joined without the lock, which they may need in order to finish.
RawHttpServer::~RawHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& thread : threads_) thread.join();
  for (int fd : open_fds_) ::close(fd);
  ::close(listen_fd_);
}

void RawHttpServer::hold() {
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stopping_.load(); });
}

// The pause waits on stopped_, so a stop cuts it short. With an 18-byte body and a 10 ms pause,
// the body takes at least 180 ms.
bool RawHttpServer::trickle(int fd, const std::string& answer, std::chrono::milliseconds pause) {
  const std::size_t head_end = answer.find("\r\n\r\n");
  const std::size_t body_start = head_end == std::string::npos ? answer.size() : head_end + 4;
  if (::send(fd, answer.data(), body_start, MSG_NOSIGNAL) < 0) return false;
  for (std::size_t i = body_start; i < answer.size(); ++i) {
    {
      std::unique_lock lock(mutex_);
      if (stopped_.wait_for(lock, pause, [this] { return stopping_.load(); })) return false;
    }
    if (::send(fd, answer.data() + i, 1, MSG_NOSIGNAL) < 0) return false;
  }
  return true;
}

std::string RawHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::size_t RawHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return body_sizes_.size();
}

std::vector<std::string> RawHttpServer::methods() const {
  std::lock_guard lock(mutex_);
  return methods_;
}

std::vector<std::size_t> RawHttpServer::body_sizes() const {
  std::lock_guard lock(mutex_);
  return body_sizes_;
}

void RawHttpServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Body bytes that came with the head are taken from buffer first, and bytes past the body stay
// there for the next request. False means the step stalls here or the peer is gone.
bool RawHttpServer::read_body(int fd, std::string& buffer, std::size_t length,
                              const RawHttpStep& step, std::size_t index) {
  std::size_t got = std::min(buffer.size(), length);
  buffer.erase(0, got);
  std::string chunk(step.read_chunk, '\0');
  while (got < length) {
    // Checked between reads, so the count can pass the mark: with a mark of 1000 and full reads of
    // 400, it stops at 1200.
    if (step.stop_reading_after && got >= *step.stop_reading_after) return false;
    const ssize_t n = ::recv(fd, chunk.data(), std::min(chunk.size(), length - got), 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
    {
      std::lock_guard lock(mutex_);
      body_sizes_[index] = got;
    }
    if (step.read_pause.count() > 0) std::this_thread::sleep_for(step.read_pause);
  }
  return true;
}

void RawHttpServer::serve(int fd) {
  std::string buffer;
  std::array<char, 16 * 1024> chunk{};
  for (;;) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) return;  // the descriptor stays open until the destructor has shut it down
      buffer.append(chunk.data(), static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, head_end + 4);
    buffer.erase(0, head_end + 4);
    std::size_t index;
    {
      // One lock covers the number and both records, so concurrent requests get distinct slots and
      // the two lists stay parallel.
      std::lock_guard lock(mutex_);
      index = body_sizes_.size();
      body_sizes_.push_back(std::min(buffer.size(), content_length(head).value_or(0)));
      methods_.push_back(head.substr(0, head.find(' ')));
    }
    const bool head_only = head.starts_with("HEAD ");
    // With two steps, the fifth request has index 4 and follows script_[1].
    const RawHttpStep& step = script_[std::min(index, script_.size() - 1)];
    if (!read_body(fd, buffer, content_length(head).value_or(0), step, index)) {
      hold();
      return;
    }
    const std::size_t answer_size =
        head_only ? std::min(step.answer.size(), step.answer.find("\r\n\r\n") + 4)
                  : step.answer.size();
    switch (step.then) {
      case RawHttpStep::Then::Answer:
        ::send(fd, step.answer.data(), answer_size, MSG_NOSIGNAL);
        break;
      // Only shut down, not closed: the number stays in open_fds_, and closing it here would let
      // the system reuse it before the destructor acts on it.
      case RawHttpStep::Then::AnswerAndClose:
        ::send(fd, step.answer.data(), answer_size, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_RDWR);
        ++closed_;
        return;
      case RawHttpStep::Then::Close:
        ::shutdown(fd, SHUT_RDWR);
        ++closed_;
        return;
      case RawHttpStep::Then::Silent:
        hold();
        return;
      case RawHttpStep::Then::Trickle:
        if (!trickle(fd, step.answer, step.answer_pause)) return;
        break;
    }
  }
}

}  // namespace tavrik::testing
