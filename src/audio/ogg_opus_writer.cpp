/*
 * Builds the two Opus header packets byte by byte and passes them, then the audio packets, to an
 * OggPageWriter. The constructor writes the headers, so audio can only follow them.
 */
#include "audio/ogg_opus_writer.h"

#include <cstring>

namespace tavrik {

namespace {

// Writes the lowest byte first: 312 (0x0138) in 2 bytes becomes 38 01.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The terminating zero is left out; these fields have a fixed size or a length before them.
void put_text(std::vector<std::uint8_t>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

}  // namespace

std::vector<std::uint8_t> opus_head_packet() {
  std::vector<std::uint8_t> head;
  put_text(head, "OpusHead");
  head.push_back(1);  // version
  head.push_back(1);  // channels
  put_le(head, kOpusPreSkip, 2);
  put_le(head, kOpusInputRate, 4);
  put_le(head, 0, 2);  // output gain
  head.push_back(0);   // mapping family: mono/stereo, no table
  return head;
}

std::vector<std::uint8_t> opus_tags_packet() {
  std::vector<std::uint8_t> tags;
  put_text(tags, "OpusTags");
  put_le(tags, std::strlen(kOpusVendor), 4);
  put_text(tags, kOpusVendor);
  put_le(tags, 0, 4);  // no user comments
  return tags;
}

OggOpusWriter::OggOpusWriter() : pages_(kOggStreamSerial) {
  // Flushing after each header gives it a page of its own, so audio starts on a fresh one.
  pages_.write_packet_and_flush(opus_head_packet(), 0);
  pages_.write_packet_and_flush(opus_tags_packet(), 0);
}

void OggOpusWriter::write_audio_packet(std::span<const std::uint8_t> packet,
                                       std::uint64_t granule_position, bool last) {
  const auto granule = static_cast<std::int64_t>(granule_position);
  if (last) {
    pages_.write_last_packet(packet, granule);
  } else {
    pages_.write_packet(packet, granule);
  }
}

}  // namespace tavrik
