#include "audio/sound_player.h"

#include "audio/mp3_decoder.h"
#include "audio/sound_mixer.h"
#include "base/log.h"

namespace tavrik {

SoundPlayer::SoundPlayer(platform::AudioOutput& output_layer, platform::Clock& clock)
    : layer_(output_layer), clock_(clock) {}

void SoundPlayer::start() { output_ = open_output_stream(); }

std::unique_ptr<platform::OutputStream> SoundPlayer::open_output_stream() {
  auto opened = layer_.open_default_output();
  if (!opened) {
    log::error("Failed to initialize audio output: {}", opened.error());
    return nullptr;
  }
  log::info("Audio output initialized");
  return std::move(*opened);
}

void SoundPlayer::handle(const notification::AudioCommand& command) {
  if (std::holds_alternative<notification::RecreateStream>(command)) {
    log::info("Audio device changed - recreating output stream");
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
    log::error("Failed to decode audio: {}", decoded.error());
    return;
  }
  auto mixed = mix_for_output(*decoded, output_->sample_rate(), output_->channels(), play.volume);
  if (!mixed) {
    log::error("Failed to create audio sink: {}", mixed.error());
    return;
  }
  // The wait for the end of the sound is bounded: an output that stops taking samples must not
  // hold the sound thread, and every sound queued behind it, forever.
  const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(static_cast<double>(decoded->frames()) / decoded->sample_rate));
  const auto deadline = clock_.steady_now() + length + kPlaybackGrace;
  auto written = output_->write(*mixed, deadline);
  auto drained = written ? output_->drain(deadline) : written;
  if (!drained) {
    log::error("Sound playback stopped: {}", drained.error());
    // The next sound opens a fresh output.
    output_.reset();
  }
}

}  // namespace tavrik
