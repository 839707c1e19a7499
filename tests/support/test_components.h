#pragma once
// The application's real components as start-up builds them, over the doubles; the token file and
// the voice model are looked for in a test's own folder.
#include "app/components.h"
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

}  // namespace tavrik::testing
