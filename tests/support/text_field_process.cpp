/*
 * Runs the text field tool as a child process and turns the lines it prints into state a test can
 * query. The constructor puts the child's standard output on a pipe; a reader thread parses each
 * line, updates the state under the mutex and wakes waiters. The getters copy that state under the
 * same mutex. The destructor ends the child before joining the thread, which reads until the pipe
 * ends.
 */
#include "support/text_field_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/json.h"
#include "support/patience.h"
#include "support/spawn.h"

namespace tavrik::testing {

TextFieldProcess::TextFieldProcess(const std::string& title, const Env& env) : title_(title) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  SpawnActions actions;
  actions.dup(out[1], 1);
  pid_ = spawn_process({TAVRIK_BINARY_DIR "/tests/tools/text_field", title}, env, &actions);
  ::close(out[1]);
  // The parent's write end has to be closed by now: while it stayed open, read() would never
  // report the end of the pipe and the destructor's join would hang.
  reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
}

TextFieldProcess::~TextFieldProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The pipe closes with the client: the reader sees its end.
  if (reader_.joinable()) reader_.join();
}

void TextFieldProcess::read_lines(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // One read can hold several lines or part of one: "focus in\nkey pr" handles the first line
    // and keeps "key pr" for the next read.
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      output_ += line + "\n";
      if (line == "focus in" || line == "focus out") {
        focused_ = line == "focus in";
      } else if (line.starts_with("key press ")) {
        keys_.push_back({line.substr(10), true});
      } else if (line.starts_with("key release ")) {
        keys_.push_back({line.substr(12), false});
      } else if (line.starts_with("text ")) {
        // With exceptions turned off, malformed JSON gives a discarded value, which is no string,
        // so the previous text stays.
        const Json value = Json::parse(line.substr(5), nullptr, false);
        if (value.is_string()) text_ = value.get<std::string>();
      }
      changed_.notify_all();
    }
  }
  ::close(fd);
}

std::string TextFieldProcess::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

bool TextFieldProcess::focused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return focused_;
}

std::vector<KeyEvent> TextFieldProcess::keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keys_;
}

std::string TextFieldProcess::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

bool TextFieldProcess::wait_until(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // `done` reads through the public getters, which take the lock themselves.
  return changed_.wait_for(lock, patient(timeout), [&] {
    lock.unlock();
    const bool held = done();
    lock.lock();
    return held;
  });
}

}  // namespace tavrik::testing
