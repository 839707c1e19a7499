/*
 * Hands packets to libogg's stream state and copies the pages it completes into bytes_. All three
 * write methods go through add_packet and differ in what they close afterwards: everything
 * pending, or just full pages. Packets must arrive in stream order, since numbering and the start
 * flag follow the calls.
 */
#include "audio/ogg_page_writer.h"

#include <ogg/ogg.h>

#include <climits>
#include <utility>

namespace tavrik {

// Keeps libogg's type out of the header. Copying is barred because two copies would free the same
// stream buffers.
struct OggPageWriter::State {
  explicit State(std::uint32_t serial) { ogg_stream_init(&stream, static_cast<int>(serial)); }
  ~State() { ogg_stream_clear(&stream); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ogg_stream_state stream{};
};

// Defined here, like the moves and the destructor, because unique_ptr needs the complete State to
// delete it.
OggPageWriter::OggPageWriter(std::uint32_t serial) : state_(std::make_unique<State>(serial)) {}
OggPageWriter::OggPageWriter(OggPageWriter&&) noexcept = default;
OggPageWriter& OggPageWriter::operator=(OggPageWriter&&) noexcept = default;
OggPageWriter::~OggPageWriter() = default;

std::vector<std::uint8_t> OggPageWriter::take_bytes() { return std::exchange(bytes_, {}); }

void OggPageWriter::add_packet(std::span<const std::uint8_t> packet, std::int64_t granule_position,
                               bool eos) {
  ogg_packet op{};
  // libogg copies the body on packetin; it only reads through this pointer.
  op.packet = const_cast<unsigned char*>(packet.data());
  op.bytes = static_cast<long>(packet.size());
  // Marks the first packet alone as the beginning of the stream.
  op.b_o_s = first_packet_ ? 1 : 0;
  op.e_o_s = eos ? 1 : 0;
  op.granulepos = granule_position;
  op.packetno = packet_number_++;
  first_packet_ = false;
  ogg_stream_packetin(&state_->stream, &op);
}

static void append_page(std::vector<std::uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

// libogg's plain flush and pageout close a page once it holds about 4 KiB; with an unreachable
// byte budget a page closes only when its 255 segment entries are used (or, flushing, at the end).
void OggPageWriter::flush_all() {
  ogg_page page;
  while (ogg_stream_flush_fill(&state_->stream, &page, INT_MAX) != 0) append_page(bytes_, page);
}

void OggPageWriter::drain_full_pages() {
  // A packet takes one segment entry per 255 bytes plus a final one below 255, so 300 bytes use
  // two (255 and 45).
  ogg_page page;
  while (ogg_stream_pageout_fill(&state_->stream, &page, INT_MAX) != 0) append_page(bytes_, page);
}

void OggPageWriter::write_packet_and_flush(std::span<const std::uint8_t> packet,
                                           std::int64_t granule_position) {
  add_packet(packet, granule_position, false);
  flush_all();
}

void OggPageWriter::write_packet(std::span<const std::uint8_t> packet,
                                 std::int64_t granule_position) {
  add_packet(packet, granule_position, false);
  drain_full_pages();
}

void OggPageWriter::write_last_packet(std::span<const std::uint8_t> packet,
                                      std::int64_t granule_position) {
  add_packet(packet, granule_position, true);
  flush_all();
}

}  // namespace tavrik
