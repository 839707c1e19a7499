#pragma once
// Collects the packets of one logical Ogg stream into pages (standard header and CRC) appended to
// an in-memory byte array. Wraps libogg's stream state.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tavrik {

class OggPageWriter {
 public:
  explicit OggPageWriter(std::uint32_t serial);
  OggPageWriter(OggPageWriter&&) noexcept;
  OggPageWriter& operator=(OggPageWriter&&) noexcept;
  ~OggPageWriter();

  // Adds a packet and closes its page at once (header packets), whatever the page holds.
  void write_packet_and_flush(std::span<const std::uint8_t> packet, std::int64_t granule_position);
  // Adds a packet; a page is closed only when its segment table is full (255 entries).
  void write_packet(std::span<const std::uint8_t> packet, std::int64_t granule_position);
  // Adds the last packet of the stream and closes every page left, the last with end of stream.
  void write_last_packet(std::span<const std::uint8_t> packet, std::int64_t granule_position);

  // Closes the open page, if any, without ending the stream.
  void flush() { flush_all(); }

  // Completed pages so far (packets of an unfinished page are not in it).
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take_bytes();

 private:
  void add_packet(std::span<const std::uint8_t> packet, std::int64_t granule_position, bool eos);
  void flush_all();
  void drain_full_pages();

  struct State;
  std::unique_ptr<State> state_;
  std::vector<std::uint8_t> bytes_;
  std::int64_t packet_number_ = 0;
  bool first_packet_ = true;
};

}  // namespace tavrik
