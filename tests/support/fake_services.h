#pragma once
// Every platform service as its test double, and the services record over them: what a test hands
// to the components under test in place of the desktop's own (AppHandle::services).
#include "platform/services.h"
#include "support/fake_audio_input.h"
#include "support/fake_audio_output.h"
#include "support/fake_clipboard.h"
#include "support/fake_clock.h"
#include "support/fake_credential_store.h"
#include "support/fake_file_clipboard.h"
#include "support/fake_global_shortcuts.h"
#include "support/fake_heap.h"
#include "support/fake_image_decoder.h"
#include "support/fake_key_injector.h"
#include "support/fake_machine_identity.h"
#include "support/fake_shell.h"
#include "support/fake_tray.h"
#include "support/fake_url_opener.h"

namespace tavrik::testing {

struct FakeServices {
  FakeServices() = default;
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  FakeShell shell;
  FakeAudioInput audio_input;
  FakeAudioOutput audio_output;
  FakeClipboard clipboard;
  FakeFileClipboard file_clipboard;
  FakeKeyInjector key_injector;
  FakeGlobalShortcuts global_shortcuts;
  FakeCredentialStore credential_store;
  FakeMachineIdentity machine_identity{"", "", ""};
  FakeUrlOpener url_opener;
  FakeClock clock;
  FakeTray tray;
  FakeImageDecoder image_decoder;
  FakeHeap heap;

  // The record over these doubles.
  const platform::Services record{
      .shell = shell,
      .audio_input = audio_input,
      .audio_output = audio_output,
      .clipboard = clipboard,
      .file_clipboard = file_clipboard,
      .key_injector = key_injector,
      .global_shortcuts = global_shortcuts,
      .credential_store = credential_store,
      .machine_identity = machine_identity,
      .url_opener = url_opener,
      .clock = clock,
      .tray = tray,
      .image_decoder = image_decoder,
      .heap = heap,
  };
};

// The record of `fakes` with the given real services in place of their doubles (null: the
// double), for tests of the real audio server or clock against doubles of the rest.
platform::Services services_with(FakeServices& fakes, platform::AudioInput* audio_input,
                                 platform::AudioOutput* audio_output = nullptr,
                                 platform::Clock* clock = nullptr);

}  // namespace tavrik::testing
