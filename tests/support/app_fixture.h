#pragma once
// An application over fakes with the real hotkey layer installed, for tests of what start-up and
// save_settings set going. Stops any warm capture a test left running before the fakes go away.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "audio/audio_backends.h"
#include "core/app_handle.h"
#include "core/app_state.h"
#include "dictation/hotkey.h"
#include "dictation/recording_controller.h"
#include "support/fake_audio_input.h"
#include "support/fake_global_shortcuts.h"
#include "support/fake_shell.h"
#include "support/manual_runtime.h"
#include "support/temp_app_dir.h"

namespace tavrik::testing {

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() {
    DictationServices services;
    services.hotkeys = &hotkeys;
    install_dictation_services(with_defaults(std::move(services)));
    install_audio_input(input);
  }
  ~AppFixture() override {
    app.state->warm_capture.with([](std::optional<WarmCaptureHandle>& slot) {
      if (slot) std::move(*slot).stop();
      slot.reset();
    });
    install_audio_input(nullptr);
    install_dictation_services(with_defaults({}));
  }

  TempAppDir dir;
  FakeShell shell;
  ManualRuntime runtime;
  FakeGlobalShortcuts service;
  Hotkeys hotkeys{service, shell};
  std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
  AppHandle app{&shell, &runtime, std::make_shared<AppState>(AppConfig{}, History{})};
};

}  // namespace tavrik::testing
