#pragma once
// Decodes a whole MP3 file held in memory into interleaved 32-bit float samples.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavrik {

struct DecodedSound {
  std::vector<float> samples;  // interleaved
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// Fails with the decoder's text when the bytes hold no decodable MP3 audio.
Result<DecodedSound, std::string> decode_mp3(std::span<const std::uint8_t> bytes);

}  // namespace tavrik
