#pragma once
// What the sound thread does with each command: keeps at most one output open, reopens it on
// RecreateStream, and plays each sound to its end before taking the next command. Used by one
// thread only.
#include <chrono>
#include <memory>

#include "audio/notification_player.h"
#include "platform/audio_output.h"
#include "platform/clock.h"

namespace tavrik {

// How long past a sound's own length playback may take before the output counts as stalled.
inline constexpr std::chrono::milliseconds kPlaybackGrace{2000};

class SoundPlayer {
 public:
  // The deadlines of a playback are read on `clock`.
  SoundPlayer(platform::AudioOutput& output_layer, platform::Clock& clock);

  // Opens the first output (the thread's first step).
  void start();
  void handle(const notification::AudioCommand& command);

  bool has_output() const { return output_ != nullptr; }
  const platform::OutputStream* output() const { return output_.get(); }

 private:
  std::unique_ptr<platform::OutputStream> open_output_stream();
  void play(const notification::Play& play);

  platform::AudioOutput& layer_;
  platform::Clock& clock_;
  std::unique_ptr<platform::OutputStream> output_;
};

}  // namespace tavrik
