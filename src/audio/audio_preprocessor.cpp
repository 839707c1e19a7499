#include "audio/audio_preprocessor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/log.h"

namespace tavrik {

std::expected<AudioPreprocessor, std::string> AudioPreprocessor::create(std::uint32_t input_rate) {
  const std::size_t chunk_size = input_rate / 50;
  auto resampler = FftFixedResampler::create(input_rate, TARGET_SAMPLE_RATE, chunk_size, 2, 1);
  if (!resampler) {
    return std::unexpected(fmt::format("Failed to create resampler: {}", resampler.error()));
  }
  AudioPreprocessor pre{std::move(*resampler), {}, chunk_size, input_rate};
  pre.input_buffer.reserve(2 * chunk_size);
  return pre;
}

std::vector<float> AudioPreprocessor::process(std::span<const float> mono) {
  input_buffer.insert(input_buffer.end(), mono.begin(), mono.end());
  std::vector<float> out;
  std::size_t used = 0;
  while (input_buffer.size() - used >= chunk_size) {
    const std::span<const float> chunk(input_buffer.data() + used, chunk_size);
    used += chunk_size;
    auto result = resampler.process(std::span(&chunk, 1));
    if (!result) {
      log::error("Resampler error: {}", result.error());
      continue;
    }
    std::vector<float>& frames = result->front();
    out.insert(out.end(), frames.begin(), frames.end());
  }
  input_buffer.erase(input_buffer.begin(),
                     input_buffer.begin() + static_cast<std::ptrdiff_t>(used));
  return out;
}

std::expected<std::vector<float>, std::string> AudioPreprocessor::flush() {
  const std::size_t real = input_buffer.size();
  if (real == 0) return std::vector<float>{};
  input_buffer.resize(chunk_size, 0.0f);
  std::vector<float> chunk;
  chunk.swap(input_buffer);
  const std::span<const float> view(chunk);
  auto result = resampler.process(std::span(&view, 1));
  if (!result) return std::unexpected(result.error());
  std::vector<float>& frames = result->front();
  const double wanted =
      std::ceil(static_cast<double>(real) * TARGET_SAMPLE_RATE / static_cast<double>(input_rate));
  frames.resize(std::min(static_cast<std::size_t>(wanted), frames.size()));
  return std::move(frames);
}

}  // namespace tavrik
