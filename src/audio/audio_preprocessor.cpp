/*
 * Cuts a stream of mono blocks into the fixed chunks the resampler takes. `process` carries the
 * remainder over in input_buffer, so blocks must arrive in order, and `flush` comes last to pad
 * and convert that remainder.
 */
#include "audio/audio_preprocessor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "base/result.h"

namespace tavrik {

Result<AudioPreprocessor, std::string> AudioPreprocessor::create(std::uint32_t input_rate) {
  // 48000 Hz gives 960 samples and 44100 Hz gives 882; the division rounds down, so 11025 Hz gives
  // 220.
  const std::size_t chunk_size = input_rate / 50;
  auto resampler = FftFixedResampler::create(input_rate, kTargetSampleRate, chunk_size, 2, 1);
  if (!resampler) {
    return std::unexpected(fmt::format("Failed to create resampler: {}", resampler.error()));
  }
  AudioPreprocessor pre{std::move(*resampler), {}, chunk_size, input_rate};
  pre.input_buffer.reserve(chunk_size);
  return pre;
}

void AudioPreprocessor::process(std::span<const float> mono, std::vector<float>& out) {
  // Filled up to one chunk at a time, so nothing is ever shifted along the buffer.
  while (!mono.empty()) {
    // With 700 of 960 samples held, a block of 480 gives 260 to fill the chunk; the other 220 wait
    // for the next block.
    const std::size_t take = std::min(chunk_size - input_buffer.size(), mono.size());
    input_buffer.insert(input_buffer.end(), mono.begin(), mono.begin() + take);
    mono = mono.subspan(take);
    if (input_buffer.size() < chunk_size) break;
    const std::span<const float> chunk(input_buffer);
    auto result = resampler.process_into(std::span(&chunk, 1), std::span(&out, 1));
    if (!result) log::error("Resampler error: {}", result.error());
    // Also after an error: a buffer left full would make `take` 0 and the loop endless.
    input_buffer.clear();
  }
}

Result<std::vector<float>, std::string> AudioPreprocessor::flush() {
  const std::size_t real = input_buffer.size();
  if (real == 0) return std::vector<float>{};
  input_buffer.resize(chunk_size, 0.0f);
  std::vector<float> chunk;
  // Empties input_buffer even if the resampler then fails, so a second flush returns nothing.
  chunk.swap(input_buffer);
  const std::span<const float> view(chunk);
  auto result = TRY(resampler.process(std::span(&view, 1)));
  std::vector<float>& frames = result.front();
  // 100 real samples at 48000 Hz make 33.3, so 34 are kept, or fewer if the resampler gave fewer.
  const double wanted =
      std::ceil(static_cast<double>(real) * kTargetSampleRate / static_cast<double>(input_rate));
  frames.resize(std::min(static_cast<std::size_t>(wanted), frames.size()));
  return std::move(frames);
}

}  // namespace tavrik
