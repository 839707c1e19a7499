#include "audio/notification_player.h"

#include <fmt/core.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio_backends.h"
#include "audio/sound_player.h"
#include "context/asset_table.h"

namespace tavrik {

namespace {

constexpr std::array<SoundFile, 5> kSounds{{
    {"notification", "/sounds/notification.mp3", 1.0f},
    {"pop", "/sounds/pop.mp3", 1.0f},
    {"chime", "/sounds/chime.mp3", 0.5f},
    {"success", "/sounds/success.mp3", 1.0f},
    {"lock", "/sounds/lock.mp3", 0.5f},
}};

// Unbounded, first in first out, many senders and one receiver: the sound thread.
class CommandChannel {
 public:
  void send(notification::AudioCommand command) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(command));
    }
    ready_.notify_one();
  }
  notification::AudioCommand receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    notification::AudioCommand command = std::move(queue_.front());
    queue_.pop_front();
    return command;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<notification::AudioCommand> queue_;
};

// Written once under the init guard, only read afterwards.
CommandChannel* g_channel = nullptr;
std::once_flag g_init_once;
std::atomic<bool> g_initialized{false};
std::once_flag g_listener_once;

// The decompressed file of each sound, made once and kept for the process, as the embedded
// files themselves would be.
std::span<const std::uint8_t> sound_bytes(std::size_t index) {
  static std::array<std::string, kSounds.size()> files;
  static std::array<std::once_flag, kSounds.size()> once;
  std::call_once(once[index], [&] {
    files[index] = embedded_assets().get(kSounds[index].asset_key).value_or(std::string());
  });
  const std::string& file = files[index];
  return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

}  // namespace

std::span<const std::uint8_t> sound_file_bytes(std::string_view id) {
  for (std::size_t i = 0; i < kSounds.size(); ++i) {
    if (kSounds[i].id == id) return sound_bytes(i);
  }
  return {};
}

std::optional<SoundFile> find_sound(std::string_view id) {
  for (const SoundFile& sound : kSounds) {
    if (sound.id == id) return sound;
  }
  return std::nullopt;
}

float notification_gain(std::uint32_t volume_setting, float gain) {
  return static_cast<float>(std::min<std::uint32_t>(volume_setting, 100)) / 100.0f * gain;
}

namespace notification {

void init() {
  std::call_once(g_init_once, [] {
    // Lives for the process: the sound thread may still read it at exit.
    g_channel = new CommandChannel();
    std::thread([channel = g_channel, layer = audio_output()] {
      SoundPlayer player(layer);
      player.start();
      for (;;) player.handle(channel->receive());
    }).detach();
    g_initialized.store(true);
  });
}

bool initialized() { return g_initialized.load(); }

bool send(AudioCommand command) {
  if (!initialized()) return false;
  g_channel->send(std::move(command));
  return true;
}

}  // namespace notification

void play_notification_sound(std::string_view sound_id, std::uint32_t volume_setting) {
  if (sound_id.empty() || sound_id == "none") return;
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < kSounds.size(); ++i) {
    if (kSounds[i].id == sound_id) index = i;
  }
  if (!index) {
    fmt::print(stderr, "Unknown notification sound: {}\n", sound_id);
    return;
  }
  if (!notification::initialized()) {
    fmt::print(stderr, "Audio system not initialized - call notification::init() first\n");
    return;
  }
  const float volume = notification_gain(volume_setting, kSounds[*index].gain);
  if (!notification::send(notification::Play{sound_bytes(*index), volume})) {
    fmt::print(stderr, "Failed to send audio command: {}\n", "sound thread is gone");
  }
}

void on_default_device_changed() {
  fmt::print("Default audio output device changed!\n");
  if (!notification::initialized()) return;
  if (!notification::send(notification::RecreateStream{})) {
    fmt::print(stderr, "Failed to send recreate stream command: {}\n", "sound thread is gone");
  }
}

void start_device_listener() {
  std::call_once(g_listener_once, [] {
    std::thread([layer = audio_output()] {
      auto watch = layer->watch_default_output(on_default_device_changed);
      if (!watch) {
        fmt::print(stderr, "Audio device listener error: {}\n", watch.error());
        return;
      }
      fmt::print("Listening for audio device changes...\n");
      // The watch stays registered for the rest of the process.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    fmt::print("Audio device change listener initialized\n");
  });
}

}  // namespace tavrik
