#pragma once
// Brings a decoded sound to an output's rate and channel count at a given volume.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/mp3_decoder.h"
#include "base/result.h"

namespace tavrik {

// Channel mapping: a mono sound goes to every output channel; a sound with more channels than the
// output is averaged down to mono first when the output is mono, otherwise output channel c takes
// sound channel c (missing ones repeat the last). Rate conversion by soxr.
Result<std::vector<float>, std::string> mix_for_output(const DecodedSound& sound,
                                                       std::uint32_t rate, std::uint16_t channels,
                                                       float volume);

}  // namespace tavrik
