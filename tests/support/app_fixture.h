#pragma once
// An application over the platform doubles with the real hotkey layer, for tests of what start-up
// and save_settings set going. The runtime is the virtual one; its dedicated threads (warm
// capture) are real and stopped before the doubles go.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "audio/warm_capture.h"
#include "core/app_handle.h"
#include "core/app_state.h"
#include "dictation/history.h"
#include "dictation/hotkey.h"
#include "dictation/recording_controller.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/temp_app_dir.h"

namespace tavrik::testing {

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() { app.state->dictation = with_defaults(DictationServices{.hotkeys = &hotkeys}); }

  // Runs every queued task and main-loop call, and what they queue.
  void settle() {
    while (runtime.run_ready() + shell.run_posted() > 0) {
    }
  }

  TempAppDir dir;
  FakeServices fakes;
  FakeShell& shell = fakes.shell;
  FakeAudioInput& input = fakes.audio_input;
  FakeGlobalShortcuts& service = fakes.global_shortcuts;
  ManualRuntime runtime;
  Hotkeys hotkeys{fakes.global_shortcuts};
  AppHandle app{&fakes.record, &runtime, std::make_shared<AppState>(AppConfig{}, History{})};
};

}  // namespace tavrik::testing
