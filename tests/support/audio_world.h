#pragma once
// What the recording side of the application runs in, over a real audio input: the services record
// of the test doubles with that input (counted) and the system clock in their place, a virtual
// runtime whose dedicated threads are real, the shared state and the recording slot.
#include <memory>

#include "audio/recording_session.h"
#include "core/app_handle.h"
#include "core/app_state.h"
#include "platform/audio_input.h"
#include "platform/clock.h"
#include "support/counting_audio_input.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"

namespace tavrik::testing {

struct AudioWorld {
  explicit AudioWorld(std::shared_ptr<platform::AudioInput> real_input);
  AudioWorld(const AudioWorld&) = delete;
  AudioWorld& operator=(const AudioWorld&) = delete;

  AppHandle app() { return AppHandle{services, runtime, state}; }

  FakeServices fakes;
  std::unique_ptr<platform::Clock> clock = platform::make_system_clock();
  std::shared_ptr<CountingAudioInput> input;
  platform::Services services;
  ManualRuntime runtime;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(AppConfig{});
  std::shared_ptr<SessionSlot> session_slot = std::make_shared<SessionSlot>();
};

}  // namespace tavrik::testing
