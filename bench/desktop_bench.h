#pragma once
// What the benches that drive the real application share: a scratch application folder with its
// settings, the service emulator answering every upload, a focused text field of our own to dictate
// into, the application started from the folder, the hotkey pressed through the X server, and
// figures read from /proc. They run inside the private desktop session of
// tests/support/test_session.sh (Xvfb, D-Bus, the private audio server); see bench/*.sh.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/settings_store.h"
#include "support/app_process.h"
#include "support/service_emulator.h"

namespace tavrik::bench {

using Clock = std::chrono::steady_clock;

// Runs the GTK main loop until `done` holds (true) or the time is up (false).
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void pump_for(std::chrono::milliseconds time);

double median(std::vector<double> values);
double ms_between(Clock::time_point from, Clock::time_point to);

// Processor time (user + system) a process has used so far, in seconds; nullopt once it is gone.
std::optional<double> process_cpu_seconds(pid_t pid);
// Proportional set size (shared pages divided among their users), in KiB; 0 once it is gone.
std::uint64_t pss_kib(pid_t pid);
// Every process started by `pid`, its children's children included.
std::vector<pid_t> descendants(pid_t pid);

// A program started in the background, ended (by its process id) when the object goes.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv, bool quiet = true);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t pid() const { return pid_; }
  // Waits for it to end by itself; its exit status, or -1.
  int wait();

 private:
  pid_t pid_ = -1;
};

class Desktop {
 public:
  // Needs DISPLAY and PULSE_SERVER. `configure` adjusts the settings written to config.json.
  static Result<std::unique_ptr<Desktop>, std::string> open(
      int& argc, char**& argv, const std::function<void(AppConfig&)>& configure = {});
  ~Desktop();

  const std::filesystem::path& folder() const { return folder_; }
  testing::ServiceEmulator& emulator() { return *emulator_; }
  // The text the emulator's transcript becomes once cleaned: what a dictation types.
  const std::string& expected_text() const { return expected_; }

  // Writes config.json again with `configure` applied to the defaults of open().
  Result<void, std::string> write_config(const std::function<void(AppConfig&)>& configure);

  // Starts the application and waits until its hotkey works and the field has the focus back.
  Result<void, std::string> start_app();
  void stop_app();
  testing::AppProcess& app() { return *app_; }

  void press_hotkey(unsigned long keysym);
  void press_dictation_hotkey();  // F9
  std::string field() const;
  void clear_field();

  // Starts a recording with the hotkey and waits until it runs.
  Result<void, std::string> start_recording();
  // Stops it with the hotkey and waits for the text in the field; gives the time that took.
  Result<double, std::string> stop_and_wait_for_text();

  // A 48 kHz stereo WAV of French speech in the scratch folder, made once per name.
  Result<std::filesystem::path, std::string> speech(const std::string& name,
                                                    const std::vector<std::string>& text,
                                                    double pad_secs);
  // Plays a WAV file into the virtual microphone; waits for the end unless `background`.
  std::unique_ptr<Background> play(const std::filesystem::path& wav, bool background);

 private:
  Desktop() = default;
  struct Gui;
  std::unique_ptr<Gui> gui_;
  std::filesystem::path folder_;
  std::unique_ptr<testing::ServiceEmulator> emulator_;
  std::unique_ptr<testing::AppProcess> app_;
  std::function<void(AppConfig&)> base_config_;
  std::string expected_;
};

// Prints the failure (with the application's log when there is one) and gives the exit status.
int fail(const std::string& why, Desktop* desktop = nullptr);

}  // namespace tavrik::bench
