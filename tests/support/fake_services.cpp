/*
 * Builds the services record, taking the object behind an override pointer where one is set and
 * the double otherwise; services without an override come straight from the doubles.
 */
#include "support/fake_services.h"

namespace tavrik::testing {

platform::Services services_with(FakeServices& fakes, ServiceOverrides overrides) {
  // The record refers to these objects and does not copy them, so both the doubles and the
  // overrides must outlive it.
  return platform::Services{
      .shell = overrides.shell ? *overrides.shell : fakes.shell,
      .audio_input = overrides.audio_input ? *overrides.audio_input : fakes.audio_input,
      .audio_output = overrides.audio_output ? *overrides.audio_output : fakes.audio_output,
      .clipboard = fakes.clipboard,
      .file_clipboard = fakes.file_clipboard,
      .key_injector = overrides.key_injector ? *overrides.key_injector : fakes.key_injector,
      .global_shortcuts = fakes.global_shortcuts,
      .credential_store = fakes.credential_store,
      .machine_identity = fakes.machine_identity,
      .url_opener = fakes.url_opener,
      .clock = overrides.clock ? *overrides.clock : fakes.clock,
      .tray = fakes.tray,
      .image_decoder = fakes.image_decoder,
      .heap = fakes.heap,
  };
}

}  // namespace tavrik::testing
