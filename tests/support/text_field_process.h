#pragma once
// tests/tools/text_field run as a client of a desktop: what it reports (focus, key events, the
// field's text) is read from its output as it comes. Ended when the object goes.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrik::testing {

struct KeyEvent {
  std::string name;  // GDK's key name: "Control_L", "v"
  bool pressed;
  bool operator==(const KeyEvent&) const = default;
};

class TextFieldProcess {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // `env` is added to this process's environment for the client (GDK_BACKEND, the display).
  TextFieldProcess(const std::string& title, const Env& env);
  ~TextFieldProcess();
  TextFieldProcess(const TextFieldProcess&) = delete;
  TextFieldProcess& operator=(const TextFieldProcess&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& title() const { return title_; }

  std::string text() const;
  bool focused() const;
  std::vector<KeyEvent> keys() const;
  // Everything the client printed.
  std::string output() const;

  // Returns once `done()` holds (checked after each line the client prints) or `timeout` passed
  // (stretched by the run's patience: a bound for a test that fails, never a way to order
  // things); answers whether it held.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

 private:
  void read_lines(int fd);

  std::string title_;
  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string text_;
  bool focused_ = false;
  std::vector<KeyEvent> keys_;
  std::string output_;
};

}  // namespace tavrik::testing
