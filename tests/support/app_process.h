#pragma once
// The real tavrik binary run from a folder of its own, as an installed copy would be: the
// executable with its voice model and ONNX Runtime beside it, its standard output and error
// collected in run.log there. Ended (by its process id) when the object goes.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik::testing {

// Copies the build's application folder into `folder`: tavrik (the launcher) and the application
// library it loads, the ONNX Runtime library beside them (the program looks for it there) and
// models/. Answers the program's path in `folder`.
std::filesystem::path copy_application_folder(const std::filesystem::path& folder);

class AppProcess {
 public:
  // Copies the build's application folder (tavrik, models/ and the ONNX Runtime library beside
  // it) into `folder` (which may hold a config.json already) and starts it there with `env` added
  // to this process's environment.
  AppProcess(const std::filesystem::path& folder,
             const std::vector<std::pair<std::string, std::string>>& env,
             const std::vector<std::string>& args = {});
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Someone else (a child watch) reaped the process: nothing is left to end on destruction.
  void reaped() { pid_ = -1; }
  // Everything it printed so far.
  std::string log() const;
  // How many times `line` occurs in log().
  std::size_t log_count(std::string_view line) const;
  // Returns once log() holds `line` `count` times; false when it does not after `timeout`.
  bool wait_for_log(std::string_view line, std::size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits for the process to end and answers its exit status (-1 when it did not exit normally).
  int wait_for_exit();

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

// Runs `binary` with `args` and `env` added to this process's environment, its output appended to
// `log`, and waits for it: answers its exit status (-1 when it did not exit normally).
int run_to_exit(const std::filesystem::path& binary, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env,
                const std::filesystem::path& log);

}  // namespace tavrik::testing
