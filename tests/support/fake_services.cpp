#include "support/fake_services.h"

namespace tavrik::testing {

platform::Services services_with(FakeServices& fakes, platform::AudioInput* audio_input,
                                 platform::AudioOutput* audio_output, platform::Clock* clock) {
  return platform::Services{
      .shell = fakes.shell,
      .audio_input = audio_input ? *audio_input : fakes.audio_input,
      .audio_output = audio_output ? *audio_output : fakes.audio_output,
      .clipboard = fakes.clipboard,
      .file_clipboard = fakes.file_clipboard,
      .key_injector = fakes.key_injector,
      .global_shortcuts = fakes.global_shortcuts,
      .credential_store = fakes.credential_store,
      .machine_identity = fakes.machine_identity,
      .url_opener = fakes.url_opener,
      .clock = clock ? *clock : fakes.clock,
      .tray = fakes.tray,
      .image_decoder = fakes.image_decoder,
      .heap = fakes.heap,
  };
}

}  // namespace tavrik::testing
