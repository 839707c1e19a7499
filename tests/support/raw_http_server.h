#pragma once
// A bare HTTP/1.1 server on 127.0.0.1 for the network faults a full server cannot stage: it
// reads each request (its head, then a Content-Length body at a set pace) and then answers (at once
// or trickling), closes the connection without a word, or keeps silent, as the script says for
// that request. Keeps
// connections alive between requests. Its receive buffer is small, so a slow reader slows the
// sender down.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrik::testing {

struct RawHttpStep {
  // Trickle: the answer's head at once, then its body one byte at a time, answer_pause apart.
  // A HEAD request gets the answer's head alone.
  enum class Then { Answer, AnswerAndClose, Close, Silent, Trickle };
  Then then = Then::Answer;
  std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n\r\n"
      "{\"text\":\"bonjour\"}";
  // The body is read this many bytes at a time, with this pause after each read.
  std::size_t read_chunk = 64 * 1024;
  std::chrono::milliseconds read_pause{0};
  // Stop reading the body after this many bytes and keep silent (a stalled transfer).
  std::optional<std::size_t> stop_reading_after;
  std::chrono::milliseconds answer_pause{0};
};

class RawHttpServer {
 public:
  // Request n follows script[n]; requests beyond the script follow its last step.
  explicit RawHttpServer(std::vector<RawHttpStep> script);
  ~RawHttpServer();  // closes every connection and joins every thread
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:{port}"
  // Requests whose head arrived, and the body bytes read of each.
  std::size_t request_count() const;
  std::vector<std::size_t> body_sizes() const;
  std::size_t connection_count() const { return connections_.load(); }
  // Connections the server has shut down itself (Close, AnswerAndClose).
  std::size_t closed_count() const { return closed_.load(); }
  // The method of each request, in arrival order.
  std::vector<std::string> methods() const;

 private:
  void accept_loop();
  void hold();  // keeps a connection open and silent until the server stops
  // Sends the answer's head, then its body a byte per `pause`; false once the server stops.
  bool trickle(int fd, const std::string& answer, std::chrono::milliseconds pause);
  void serve(int fd);
  bool read_body(int fd, std::string& buffer, std::size_t length, const RawHttpStep& step,
                 std::size_t index);

  std::vector<RawHttpStep> script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> closed_{0};
  std::vector<std::string> methods_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<int> open_fds_;
  std::vector<std::size_t> body_sizes_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tavrik::testing
