#pragma once
// The application's real components as start-up builds them, over the doubles; the token file and
// the voice model are looked for in a test's own folder.
#include "app/components.h"
#include "audio/notification_player.h"
#include "support/fake_services.h"
#include "support/temp_app_dir.h"

namespace tavrik::testing {

inline ComponentSettings component_settings_in(const TempAppDir& dir) {
  return ComponentSettings{
      .token_file = dir.file("auth_tokens.json"),
      .voice_model = dir.file("silero_vad.onnx"),
      .login_page_url = "http://127.0.0.1:9/login",
      .api_base_url = "http://127.0.0.1:9",
      .remote_config_folder = dir.path(),
      .obtain_updater = []() -> Result<std::unique_ptr<Updater>, std::string> {
        return std::unexpected(std::string("no updater in this test"));
      },
  };
}

// Returns once the sound thread of `sounds` has opened its output on `output` and played a silent
// sound through it: the line it prints at its start is out by then and cannot land in the output
// a test captures later.
// (Another player on the same output plays nothing meanwhile.)
inline void wait_for_sound_thread(NotificationPlayer& sounds, FakeAudioOutput& output) {
  auto playbacks = [](const std::vector<FakeOutputRecord>& records) {
    std::size_t count = 0;
    for (const FakeOutputRecord& record : records) count += record.playbacks.size();
    return count;
  };
  const std::size_t before = playbacks(output.records());
  EXPECT_TRUE(sounds.send(notification::Play{sound_file_bytes("pop"), 0.0f}));
  output.wait_until(
      [&](const std::vector<FakeOutputRecord>& records) { return playbacks(records) > before; });
}

// The components over `fakes`, their sound thread started and quiet (wait_for_sound_thread).
struct TestComponents : Components {
  TestComponents(FakeServices& fakes, AsyncRuntime& runtime, const TempAppDir& dir)
      : Components(fakes.record, runtime, component_settings_in(dir)) {
    wait_for_sound_thread(*sounds, fakes.audio_output);
  }
};

}  // namespace tavrik::testing
