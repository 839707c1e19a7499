#include "audio/sound_player.h"

#include <fmt/core.h>

#include "audio/mp3_decoder.h"
#include "audio/sound_mixer.h"

namespace tavrik {

using Clock = std::chrono::steady_clock;

SoundPlayer::SoundPlayer(std::shared_ptr<platform::AudioOutput> output_layer)
    : layer_(std::move(output_layer)) {}

void SoundPlayer::start() { output_ = open_output_stream(); }

std::unique_ptr<platform::OutputStream> SoundPlayer::open_output_stream() {
  auto opened = layer_->open_default_output();
  if (!opened) {
    fmt::print(stderr, "Failed to initialize audio output: {}\n", opened.error());
    return nullptr;
  }
  fmt::print("Audio output initialized\n");
  return std::move(*opened);
}

void SoundPlayer::handle(const notification::AudioCommand& command) {
  if (std::holds_alternative<notification::RecreateStream>(command)) {
    fmt::print("Audio device changed - recreating output stream\n");
    // The new output is opened while the old one still exists.
    auto fresh = open_output_stream();
    output_ = std::move(fresh);
    return;
  }
  play(std::get<notification::Play>(command));
}

void SoundPlayer::play(const notification::Play& play) {
  if (!output_) {
    output_ = open_output_stream();
    if (!output_) return;
  }
  auto decoded = decode_mp3(play.sound);
  if (!decoded) {
    fmt::print(stderr, "Failed to decode audio: {}\n", decoded.error());
    return;
  }
  auto mixed = mix_for_output(*decoded, output_->sample_rate(), output_->channels(), play.volume);
  if (!mixed) {
    fmt::print(stderr, "Failed to create audio sink: {}\n", mixed.error());
    return;
  }
  // The wait for the end of the sound is bounded: an output that stops taking samples must not
  // hold the sound thread, and every sound queued behind it, forever.
  const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(static_cast<double>(decoded->frames()) / decoded->sample_rate));
  const auto deadline = Clock::now() + length + kPlaybackGrace;
  auto written = output_->write(*mixed, deadline);
  auto drained = written ? output_->drain(deadline) : written;
  if (!drained) {
    fmt::print(stderr, "Sound playback stopped: {}\n", drained.error());
    // The next sound opens a fresh output.
    output_.reset();
  }
}

}  // namespace tavrik
