#pragma once
// The small commands the settings page uses around the settings themselves: the microphones to
// choose from, the names and ready-made steps of its key-sequence editor, a test run of the stored
// key sequence, web links and the version. The hotkey commands are hotkey_commands.h.
#include <string>
#include <vector>

#include "app/command_table.h"
#include "core/settings_store.h"
#include "platform/audio_input.h"

namespace tavrik {

std::vector<CommandSpec> utility_commands();

// One entry of the list_microphones answer: {"id", "name", "is_default"}.
struct MicrophoneInfo {
  std::string id;    // the device's stable name, the value `microphone_id` stores
  std::string name;  // what the user reads
  bool is_default = false;
};

// The audio input layer's devices in its order, the first marked default (the system's default
// is not consulted); a device whose name cannot be read is left out, and a failed enumeration
// gives an empty list. Blocks on the audio server: never on the main thread.
std::vector<MicrophoneInfo> list_input_microphones(platform::AudioInput& input);

struct KeySequencePreset {
  std::string name;
  std::vector<KeyStep> steps;
};

// The 60 key names and 4 modifier names the key-sequence editor offers, in display order.
std::vector<std::string> available_keys();
std::vector<std::string> available_modifiers();
// The five ready-made sequences; their names are the same in every interface language.
std::vector<KeySequencePreset> preset_sequences();

// open_url's rule: at least the 8 bytes "https://", compared byte for byte.
bool is_openable_url(std::string_view url);

}  // namespace tavrik
