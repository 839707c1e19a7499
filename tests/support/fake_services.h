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

struct FakeServices;

// Services a test puts in place of their doubles (null: the double), e.g. the real audio server.
struct ServiceOverrides {
  platform::Shell* shell = nullptr;
  platform::AudioInput* audio_input = nullptr;
  platform::AudioOutput* audio_output = nullptr;
  platform::KeyInjector* key_injector = nullptr;
  platform::Clock* clock = nullptr;
};

// The record of `fakes` with `overrides` in place of their doubles.
platform::Services services_with(FakeServices& fakes, ServiceOverrides overrides);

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
  const platform::Services record = services_with(*this, {});
};

}  // namespace tavrik::testing
