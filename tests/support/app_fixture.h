#pragma once
// An application over the platform doubles with its real components, for tests of what start-up
// and save_settings set going. The runtime is the virtual one; its dedicated threads (warm
// capture) are real and stopped before the doubles go.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/app.h"
#include "audio/warm_capture.h"
#include "core/app_state.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/temp_app_dir.h"
#include "support/test_components.h"

namespace tavrik::testing {

class AppFixture : public ::testing::Test {
 protected:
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
  TestComponents components{fakes, runtime, dir};
  Hotkeys& hotkeys = components.hotkeys;
  App app{{fakes.record, runtime, std::make_shared<AppState>(AppConfig{})}, components};
};

}  // namespace tavrik::testing
