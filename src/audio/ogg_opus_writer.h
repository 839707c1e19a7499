#pragma once
// The Ogg Opus stream of a recording: 16 kHz mono, serial "SUPO", the OpusHead and OpusTags pages,
// then one packet per 20 ms frame with 48 kHz granule positions counted from the pre-skip.
#include <cstdint>
#include <span>
#include <vector>

#include "audio/ogg_page_writer.h"

namespace tavrik {

inline constexpr std::uint32_t kOggStreamSerial = 0x4F505553;
inline constexpr std::uint16_t kOpusPreSkip = 312;
inline constexpr std::uint32_t kOpusInputRate = 16000;
inline constexpr char kOpusVendor[] = "hidden-whispers";

std::vector<std::uint8_t> opus_head_packet();  // 19 bytes
std::vector<std::uint8_t> opus_tags_packet();  // 31 bytes

class OggOpusWriter {
 public:
  // Writes the OpusHead page and the OpusTags page, both with granule position 0.
  OggOpusWriter();

  // `last` ends the stream: its page (and every page still open) is closed, the last with the
  // end-of-stream flag.
  void write_audio_packet(std::span<const std::uint8_t> packet, std::uint64_t granule_position,
                          bool last);

  // Closes the open page without ending the stream.
  void flush() { pages_.flush(); }

  const std::vector<std::uint8_t>& bytes() const { return pages_.bytes(); }
  std::vector<std::uint8_t> take_bytes() { return pages_.take_bytes(); }

 private:
  OggPageWriter pages_;
};

}  // namespace tavrik
