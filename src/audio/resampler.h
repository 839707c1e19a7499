#pragma once
// Fixed-ratio FFT resampler: every call takes exactly `chunk_size` frames per channel and keeps its
// filter state from call to call. When chunk_size × output_rate / input_rate is a whole number (any
// device rate that is a multiple of 50 Hz, e.g. 48 kHz: 960 -> 320) every call returns exactly that
// many frames; for other ratios the count per call differs by one block now and then, and the total
// follows the ratio. The delay is half a filter block of input (5 ms for 48 kHz -> 16 kHz).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavrik {

class FftFixedResampler {
 public:
  // Fails for a zero rate, a zero chunk size, zero sub-chunks or zero channels, or a ratio whose
  // filter block would be too large to run in a capture callback.
  static Result<FftFixedResampler, std::string> create(std::uint32_t input_rate,
                                                       std::uint32_t output_rate,
                                                       std::size_t chunk_size,
                                                       std::size_t sub_chunks,
                                                       std::size_t channels);

  FftFixedResampler(FftFixedResampler&&) noexcept;
  FftFixedResampler& operator=(FftFixedResampler&&) noexcept;
  ~FftFixedResampler();

  // One span per channel, each exactly chunk_size frames long. Gives one output vector per channel.
  Result<std::vector<std::vector<float>>, std::string> process(
      std::span<const std::span<const float>> input);
  // The same, appending each channel's output to the caller's vector: no allocation while the
  // vectors have room.
  Result<void, std::string> process_into(std::span<const std::span<const float>> input,
                                         std::span<std::vector<float>> output);

  std::size_t chunk_size() const;
  // Frames the filter consumes and produces per FFT block.
  std::size_t block_input_frames() const;
  std::size_t block_output_frames() const;

 private:
  struct Impl;
  explicit FftFixedResampler(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik
