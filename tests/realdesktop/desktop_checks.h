#pragma once
// What the checks of every real desktop share: the application run from a folder of its own
// against the service emulator, speech played into the session's virtual microphone, a text field
// a user dictates into, and dictations driven by the keys a desktop's keyboard sends. Each
// desktop's checks say how keys enter it, how a window gets the focus and how its dialogs are
// answered; every dialog is recorded with what the user was doing when it opened, and none may
// open while a recording runs (each permission belongs to the application's start).
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "support/app_process.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"
#include "support/text_field_process.h"

namespace tavrik::realdesktop {

struct DialogSeen {
  std::string title;
  // What the checks were doing when it opened: empty while idle, else "recording 3" and so on.
  std::string during;
};

class DesktopChecks : public ::testing::Test {
 protected:
  static void make_speech();

  void SetUp() override;
  void TearDown() override;

  // Desktop-specific: a press and release of one key (key_codes.h) as a keyboard would send it.
  virtual Result<void, std::string> tap(unsigned key) = 0;
  // Answers every dialog of the desktop that is open now, and records it in dialogs_.
  virtual void answer_dialogs() = 0;
  // Opens the field's window (title `title`) once it is mapped, and gives it the focus.
  virtual void find_field_window(const std::string& title) = 0;
  virtual void focus_field() = 0;

  void start_app();
  void stop_app() { app_.reset(); }
  // Starts the application and waits until the desktop has bound its toggle key.
  void start_app_and_wait_bound();

  // Waits for `done`, answering the desktop's dialogs meanwhile; `timeout` is stretched by the
  // run's patience (support/patience.h).
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool wait_for_log(std::string_view line,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::size_t log_count(std::string_view line) const { return app_->log_count(line); }

  // A text field in its own window, on X11 (through XWayland) or Wayland, focused.
  void open_field(std::string_view backend);
  std::string field_text() const { return field_ ? field_->text() : std::string(); }
  // Every key event the field got, in order, a line each ("press Control_L").
  std::string field_keys() const;
  // The keys the field saw pressed and not yet released.
  std::vector<std::string> held_keys() const;
  // Whether the field saw a press of `key` (GDK's name) after its first `seen` key lines.
  bool field_saw_press(std::string_view key, std::size_t seen) const;

  // The toggle key; true once the application's recording runs.
  bool press_hotkey_and_wait_recording();
  // Escape once the desktop has bound it for this recording (`escape_bound_before` lines of
  // `escape_bound_line_` before its start); true once the recording is cancelled.
  bool press_escape_and_wait_cancel(std::size_t escape_bound_before);
  // The toggle key again with nothing said: done once the recording has ended, whatever its
  // outcome (no audio yet, no speech, or a text after all).
  void stop_silent_recording();
  // One dictation: the toggle key, speech, the toggle key; the service answers `text`. Done once
  // the history holds it (until then the hotkey is ignored: the text is still being processed).
  void dictate(std::string_view text);
  // Ten dictations into the focused field: each text exactly once, in order, nothing else; then
  // no key is left held (the field saw each press released, and the toggle key still starts a
  // recording).
  void ten_pastes_into(std::string_view backend);

  // Twice: the toggle key starts a recording and Escape cancels it; nothing is uploaded.
  void escape_cancels_twice();
  // A dictation into an X11 field, a restart, another dictation: both texts land in turn, and
  // `asked()` (the dialogs that count) is the same after the restart as before it.
  void dictate_across_a_restart(const std::function<std::size_t()>& asked);

  std::size_t history_size() const;
  std::string during_or_idle() const { return during_.empty() ? "idle" : during_; }

  // The log line that says the toggle key is bound, the one for each binding of the cancel key,
  // and the one each recording's start writes; set by each desktop's checks.
  std::string bound_line_;
  std::string escape_bound_line_;
  std::string recording_line_ = "Cancel hotkey registered";
  // What the user is doing, for the dialogs' record: empty while idle.
  std::string during_;
  int recordings_ = 0;
  std::vector<DialogSeen> dialogs_;

  static inline std::string skip_reason_;
  static inline std::filesystem::path speech_;

  testing::TempAppDir folder_;
  testing::ServiceEmulator emulator_;
  std::unique_ptr<testing::AppProcess> app_;
  std::unique_ptr<testing::TextFieldProcess> field_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace tavrik::realdesktop
