#pragma once
// The real tavrik binary driven through WebKitWebDriver: a driver of our own on a free loopback
// port, a session that starts the binary with --automation, and scripts run in either page.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace httplib {
class Client;
}

namespace tavrik::testing {

inline constexpr const char* kWebDriver = "/usr/bin/WebKitWebDriver";

std::string read_whole_file(const std::filesystem::path& path);

// Ends every process running the given executable (by its ids; the copy's path is unique to a
// test) with SIGTERM and waits until none is left. False when one outlived the wait and had to be
// killed: the application did not end on SIGTERM.
[[nodiscard]] bool end_processes_of(const std::filesystem::path& executable);

// A WebKitWebDriver on a free loopback port, its output in `log`; stopped (by its id) on
// destruction. It starts the application with this process's environment.
class Driver {
 public:
  explicit Driver(const std::filesystem::path& log);
  ~Driver();
  bool ready() const { return spawned_; }
  // The answer's "value", or {"error": …}.
  Json call(const std::string& method, const std::string& path, const Json& body = Json::object());

 private:
  int port_;
  pid_t pid_ = -1;
  bool spawned_ = false;
  std::unique_ptr<httplib::Client> client_;
};

// One session on `binary` (started with --automation); the windows found by their labels.
class AppSession {
 public:
  AppSession(Driver& driver, const std::filesystem::path& binary, const std::filesystem::path& log);
  ~AppSession();
  // Empty when the session or the pages did not come up; else what went wrong.
  const std::string& error() const { return error_; }
  bool has_window(const std::string& label) const { return windows_.contains(label); }
  void in_window(const std::string& label);
  // The body runs as an async function in the current page; its result comes back as JSON.
  Json execute(const std::string& body);

 private:
  Driver& driver_;
  std::string session_;
  std::string error_;
  std::map<std::string, std::string> windows_;
};

}  // namespace tavrik::testing
