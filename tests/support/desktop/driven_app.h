#pragma once
// The real tavrik binary, installed in a folder of its own as a user's copy would be (voice model
// and ONNX Runtime beside it), started by WebKitWebDriver with --automation and driven through
// it: scripts run in either window's page, clicks travel the web view's own input path, and
// screenshots are what the web view renders. The application's output lands in log().
//
// Its own waits never poll on a timer: scripts wait inside the page on its own events (DOM
// changes, animation frames, bridge events), and the log is watched with inotify. The driver's
// script time-out is off, so a wait for something that never comes is ended by ctest's time-out.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tavrik::testing {

class Driver;

class DrivenApp {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // Installs the binary into `folder` (which may hold config.json and history.json already) and
  // starts it. `env` is set in this process's environment while the object lives: the driver, and
  // through it the application, inherit it.
  DrivenApp(const std::filesystem::path& folder, const Env& env);
  ~DrivenApp();
  DrivenApp(const DrivenApp&) = delete;
  DrivenApp& operator=(const DrivenApp&) = delete;

  // Empty once both windows are up; else what went wrong.
  const std::string& error() const { return error_; }
  // The application's process id (-1 when it cannot be found).
  pid_t pid() const;

  std::string log() const;
  std::size_t log_count(const std::string& line) const;
  // Returns once the log holds `line` `count` times.
  void wait_for_log(const std::string& line, std::size_t count = 1) const;

  // Makes the window with this label ("overlay", "settings") the one scripts and clicks go to.
  void in_window(const std::string& label);
  // Runs `body` as an async function in the current page and answers its result as JSON. The
  // body may use `until(check)`, which resolves with check()'s first truthy value, checked at
  // every change of the document and of its visibility or focus, and `frames_until(check)`, the
  // same at every animation frame (those run only while the window is shown).
  Json execute(const std::string& body);
  // Clicks the first element matching `css` in the current page, as the pointer would.
  Result<void, std::string> click(const std::string& css);
  // The current window's viewport as PNG, written to <build>/screenshots/webkit-{name}.png, once
  // its fonts and images are ready and its finite animations (transitions) have ended.
  Result<std::filesystem::path, std::string> screenshot(const std::string& name);

 private:
  Json session_call(const std::string& method, const std::string& path,
                    const Json& body = Json::object());

  std::filesystem::path binary_;
  std::filesystem::path log_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::unique_ptr<Driver> driver_;
  std::string session_;
  std::vector<std::pair<std::string, std::string>> windows_;  // label, handle
  std::string error_;
};

// Checks that a screenshot shows a rendered page rather than an empty or one-colour window:
// the expected size, and at least `min_colours` distinct colours among its opaque pixels. The
// failure says what was found.
Result<void, std::string> looks_rendered(const std::filesystem::path& png, int width, int height,
                                         int min_colours);

}  // namespace tavrik::testing
