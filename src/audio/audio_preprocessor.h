#pragma once
// The 16 kHz converter of one recording: collects mono device samples and resamples them in fixed
// 20 ms chunks, keeping what does not fill a chunk for the next block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/resampler.h"
#include "base/result.h"

namespace tavrik {

inline constexpr std::uint32_t kTargetSampleRate = 16000;

struct AudioPreprocessor {
  FftFixedResampler resampler;
  std::vector<float> input_buffer;  // fewer than chunk_size samples between two blocks
  std::size_t chunk_size = 0;       // input_rate / 50
  std::uint32_t input_rate = 0;

  // Error text: "Failed to create resampler: {}".
  static Result<AudioPreprocessor, std::string> create(std::uint32_t input_rate);

  // Takes in the block and resamples every whole chunk, appending the output to `out` (no
  // allocation while it has room). A chunk that fails in the resampler is lost; its error goes to
  // standard error as "Resampler error: {}".
  void process(std::span<const float> mono, std::vector<float>& out);

  // End of recording: pads what is left with zeros to one chunk and returns the part of the output
  // that corresponds to the real samples. Empty when nothing was left.
  Result<std::vector<float>, std::string> flush();
};

}  // namespace tavrik
