/*
 * Converts interleaved samples in three steps: channel mapping, rate conversion when the rates
 * differ, then volume. Mapping comes first, so soxr already works on the output's channel count.
 */
#include "audio/sound_mixer.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "base/result.h"

namespace tavrik {

namespace {

// Needs at least one channel on both sides, which `mix_for_output` checks. From stereo to four
// outputs, the channels taken are 0, 1, 1, 1; to mono, 0.2 and 0.6 average to 0.4.
std::vector<float> map_channels(const DecodedSound& sound, std::uint16_t out_channels) {
  const std::size_t frames = sound.frames();
  const std::uint16_t in_channels = sound.channels;
  std::vector<float> out(frames * out_channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* in = &sound.samples[f * in_channels];
    float* dst = &out[f * out_channels];
    if (out_channels == 1) {
      float sum = 0.0f;
      for (std::uint16_t c = 0; c < in_channels; ++c) sum += in[c];
      dst[0] = sum / static_cast<float>(in_channels);
      continue;
    }
    for (std::uint16_t c = 0; c < out_channels; ++c) {
      dst[c] = in[std::min<std::uint16_t>(c, in_channels - 1)];
    }
  }
  return out;
}

}  // namespace

Result<std::vector<float>, std::string> mix_for_output(const DecodedSound& sound,
                                                       std::uint32_t rate, std::uint16_t channels,
                                                       float volume) {
  if (sound.channels == 0 || sound.sample_rate == 0 || channels == 0 || rate == 0) {
    return std::unexpected(std::string("invalid sound or output format"));
  }
  std::vector<float> mapped = map_channels(sound, channels);
  std::vector<float> out;
  if (rate == sound.sample_rate) {
    out = std::move(mapped);
  } else {
    const std::size_t in_frames = mapped.size() / channels;
    // Rounded up to leave room for a partial last frame: 1000 frames from 44100 to 48000 Hz give
    // 1088.4, so 1089.
    const auto out_frames = static_cast<std::size_t>(
        std::ceil(static_cast<double>(in_frames) * rate / sound.sample_rate));
    out.resize(out_frames * channels);
    std::size_t produced = 0;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t error =
        soxr_oneshot(sound.sample_rate, rate, channels, mapped.data(), in_frames, nullptr,
                     out.data(), out_frames, &produced, &io, nullptr, nullptr);
    if (error != nullptr) return std::unexpected(std::string(error));
    // soxr reports the frames it really wrote; an unused tail would otherwise play as silence.
    out.resize(produced * channels);
  }
  // Nothing is clamped here, so a volume above 1 can push samples beyond full scale.
  for (float& s : out) s *= volume;
  return out;
}

}  // namespace tavrik
