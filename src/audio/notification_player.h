#pragma once
// Notification sounds: the five embedded MP3 files, their gains, and the player that plays them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "infra/async_runtime.h"
#include "platform/audio_output.h"
#include "platform/clock.h"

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

}  // namespace notification

// The notification sounds of one application: a sound thread fed by an unbounded command channel
// plays the sounds one after the other on the default output, and a watch on the default output
// makes it reopen the output when that device changes. Start-up owns it (Components::sounds) and
// the setup hook starts the watch. The sound thread belongs to the runtime, which stops and joins
// it at exit.
class NotificationPlayer : public std::enable_shared_from_this<NotificationPlayer> {
 public:
  // Starts the sound thread (notification::init); a thread that cannot start leaves a player
  // whose commands are refused.
  NotificationPlayer(AsyncRuntime& runtime, platform::AudioOutput& output, platform::Clock& clock);
  ~NotificationPlayer();
  NotificationPlayer(const NotificationPlayer&) = delete;
  NotificationPlayer& operator=(const NotificationPlayer&) = delete;

  // Queues a command for the sound thread; never blocks. False once the thread is gone or stopped.
  bool send(notification::AudioCommand command);

  // play_notification_sound: queues the sound for id at the volume setting, or prints why not.
  // Never waits for playback. The caller holds the settings mutex (the settings it read the two
  // values from).
  void play(std::string_view sound_id, std::uint32_t volume_setting);

  // start_device_listener: the first call starts following default-output changes (the watch is
  // set up on the blocking pool: asking the audio server may take seconds); later calls do
  // nothing. Each change then reaches on_default_device_changed.
  void start_device_listener();
  void on_default_device_changed();

  // At exit: ends the sound thread's channel and the watch. Idempotent.
  void stop();

 private:
  struct Channel;

  AsyncRuntime& runtime_;
  platform::AudioOutput& output_;
  platform::Clock& clock_;
  std::shared_ptr<Channel> channel_;
  std::atomic<bool> listening_{false};
  std::mutex watch_mutex_;
  std::unique_ptr<platform::OutputWatch> watch_;
  bool stopped_ = false;  // under watch_mutex_
};

}  // namespace tavrik
