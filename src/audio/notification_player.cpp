/*
 * Maps sound ids to embedded files and gains, and passes play and reopen commands to a thread that
 * owns the SoundPlayer. play and on_default_device_changed only queue; the thread takes the
 * commands in order until the channel is closed or a stop is requested. The channel is shared
 * between player and thread, so it outlives whichever ends first. The device watch is set up on
 * the blocking pool and refers to the player weakly, with watch_mutex_ settling the race between
 * that set-up and stop().
 */
#include "audio/notification_player.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "audio/sound_player.h"
#include "base/log.h"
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

// The decompressed file of each sound, made once and kept for the process, as the embedded
// files themselves would be.
std::span<const std::uint8_t> sound_bytes(std::size_t index) {
  static std::array<std::string, kSounds.size()> files;
  // One flag per sound, so loading one does not hold up another. An entry is not changed after its
  // load, which keeps the returned spans valid; a missing asset stays an empty file and is not
  // looked up again.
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
  // A setting of 40 with gain 0.5 gives 0.2; 150 is capped to 100 and gives 0.5.
  return static_cast<float>(std::min<std::uint32_t>(volume_setting, 100)) / 100.0f * gain;
}

// Unbounded, first in first out, many senders and one receiver: the sound thread. Closing it
// refuses further commands and lets the receiver end.
struct NotificationPlayer::Channel {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::deque<notification::AudioCommand> queue;
  bool closed = false;

  bool send(notification::AudioCommand command) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      queue.push_back(std::move(command));
    }
    // Notified after the lock is released, so the woken receiver does not run straight into a held
    // mutex.
    ready.notify_one();
    return true;
  }
  // nullopt once the channel is closed or stop is requested.
  std::optional<notification::AudioCommand> receive(std::stop_token stop) {
    std::unique_lock lock(mutex);
    // The wait returns the predicate's value even after a stop request, so commands already queued
    // are still handed out one by one; nullopt comes once the queue is empty.
    if (!ready.wait(lock, stop, [&] { return !queue.empty() || closed; })) return std::nullopt;
    if (queue.empty()) return std::nullopt;
    notification::AudioCommand command = std::move(queue.front());
    queue.pop_front();
    return command;
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }
};

NotificationPlayer::NotificationPlayer(AsyncRuntime& runtime, platform::AudioOutput& output,
                                       platform::Clock& clock)
    : runtime_(runtime), output_(output), clock_(clock), channel_(std::make_shared<Channel>()) {
  // The thread captures the channel and the two references, not the player, so the player may be
  // destroyed first; output and clock must outlive the thread.
  const bool started = runtime_.spawn_thread(
      "sounds", [channel = channel_, &output = output_, &clock = clock_](std::stop_token stop) {
        SoundPlayer player(output, clock);
        player.start();
        while (auto command = channel->receive(stop)) player.handle(*command);
      });
  // With no receiver, closing makes send() return false where the queue would otherwise just grow.
  if (!started) channel_->close();
}

NotificationPlayer::~NotificationPlayer() { stop(); }

bool NotificationPlayer::send(notification::AudioCommand command) {
  return channel_->send(std::move(command));
}

void NotificationPlayer::play(std::string_view sound_id, std::uint32_t volume_setting) {
  if (sound_id.empty() || sound_id == "none") return;
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < kSounds.size(); ++i) {
    if (kSounds[i].id == sound_id) index = i;
  }
  if (!index) {
    log::error("Unknown notification sound: {}", sound_id);
    return;
  }
  const float volume = notification_gain(volume_setting, kSounds[*index].gain);
  // The command can carry a bare span because the file lies in static storage. The first use of a
  // sound loads its file here, on the calling thread.
  if (!send(notification::Play{sound_bytes(*index), volume})) {
    log::error("Failed to send audio command: {}", "sound thread is gone");
  }
}

void NotificationPlayer::on_default_device_changed() {
  log::info("Default audio output device changed!");
  if (!send(notification::RecreateStream{})) {
    log::error("Failed to send recreate stream command: {}", "sound thread is gone");
  }
}

void NotificationPlayer::start_device_listener() {
  // The exchange lets just one caller through, even if several arrive together.
  if (listening_.exchange(true)) return;
  // Needs a player owned by a shared_ptr; otherwise the weak pointer is empty and the task ends at
  // once. A strong pointer in the callback would form a cycle through watch_ and keep the player
  // alive.
  std::weak_ptr<NotificationPlayer> weak = weak_from_this();
  runtime_.spawn_blocking([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto watch = self->output_.watch_default_output([weak] {
      if (auto player = weak.lock()) player->on_default_device_changed();
    });
    if (!watch) {
      log::error("Audio device listener error: {}", watch.error());
      return;
    }
    log::info("Listening for audio device changes...");
    std::lock_guard lock(self->watch_mutex_);
    // A stop that came first has the last word.
    if (!self->stopped_) self->watch_ = std::move(*watch);
  });
  log::info("Audio device change listener initialized");
}

void NotificationPlayer::stop() {
  channel_->close();
  // Declared outside the locked block, so the watch is destroyed with the mutex free.
  std::unique_ptr<platform::OutputWatch> watch;
  {
    std::lock_guard lock(watch_mutex_);
    stopped_ = true;
    watch = std::move(watch_);
  }
}

}  // namespace tavrik
