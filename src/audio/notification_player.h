#pragma once
// Notification sounds: a sound thread fed by an unbounded command channel plays the embedded MP3
// files one after the other on the default output; a listener reopens the output when the
// default output device changes. Both are started once per process by the setup hook.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace tavrik {

struct SoundFile {
  std::string_view id;
  std::string_view asset_key;
  float gain;
};

// The five sounds and their gains; "none" and the empty text mean no sound.
std::optional<SoundFile> find_sound(std::string_view id);

// The embedded file of one of the five sounds (empty for any other id), alive for the process.
std::span<const std::uint8_t> sound_file_bytes(std::string_view id);

// Linear amplitude of one playback: min(volume_setting, 100) / 100 * gain, in 32-bit float.
float notification_gain(std::uint32_t volume_setting, float gain);

namespace notification {

struct Play {
  std::span<const std::uint8_t> sound;  // the whole embedded file, alive for the process
  float volume = 1.0f;
};
struct RecreateStream {};
using AudioCommand = std::variant<Play, RecreateStream>;

// Once per process: creates the command channel and starts the sound thread.
void init();
// Whether init has completed.
bool initialized();
// Queues a command for the sound thread; never blocks. Fails when the sound thread is gone.
bool send(AudioCommand command);

}  // namespace notification

// Queues the sound for id at the volume setting, or prints why not. Never waits for playback.
// The caller holds the settings mutex (the settings it read the two values from).
void play_notification_sound(std::string_view sound_id, std::uint32_t volume_setting);

// Once per process: starts following default-output changes, each of which makes the sound
// thread reopen its output.
void start_device_listener();

// What the listener does for one change of the default output device.
void on_default_device_changed();

}  // namespace tavrik
