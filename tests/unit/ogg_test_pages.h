#pragma once
// Splits an Ogg byte stream into pages and reassembles its packets, checking every header field
// and the CRC independently of libogg.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tavrik::testing {

struct OggPage {
  std::uint8_t flags = 0;  // 1 continued, 2 beginning of stream, 4 end of stream
  std::int64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  bool crc_ok = false;
  std::vector<std::uint8_t> segments;
  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> raw_serial;  // the four serial bytes as stored
};

// CRC-32 (polynomial 0x04C11DB7, no reflection) of a page whose checksum field (bytes 22-25)
// counts as zero.
inline std::uint32_t ogg_page_crc(std::span<const std::uint8_t> page) {
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < page.size(); ++at) {
    const std::uint8_t byte = (at >= 22 && at < 26) ? 0 : page[at];
    crc ^= static_cast<std::uint32_t>(byte) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

inline std::uint64_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<std::size_t>(i)];
  return v;
}

// nullopt when the bytes are not a sequence of whole, well-formed pages.
inline std::optional<std::vector<OggPage>> parse_ogg_pages(std::span<const std::uint8_t> bytes) {
  std::vector<OggPage> pages;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 27) return std::nullopt;
    if (std::string(bytes.begin() + at, bytes.begin() + at + 4) != "OggS") return std::nullopt;
    if (bytes[at + 4] != 0) return std::nullopt;
    OggPage page;
    page.flags = bytes[at + 5];
    page.granule = static_cast<std::int64_t>(read_le(bytes, at + 6, 8));
    page.serial = static_cast<std::uint32_t>(read_le(bytes, at + 14, 4));
    page.raw_serial.assign(bytes.begin() + at + 14, bytes.begin() + at + 18);
    page.sequence = static_cast<std::uint32_t>(read_le(bytes, at + 18, 4));
    const auto stored_crc = static_cast<std::uint32_t>(read_le(bytes, at + 22, 4));
    const std::size_t count = bytes[at + 26];
    if (bytes.size() - at < 27 + count) return std::nullopt;
    page.segments.assign(bytes.begin() + at + 27, bytes.begin() + at + 27 + count);
    std::size_t body_len = 0;
    for (auto s : page.segments) body_len += s;
    const std::size_t total = 27 + count + body_len;
    if (bytes.size() - at < total) return std::nullopt;
    page.body.assign(bytes.begin() + at + 27 + count, bytes.begin() + at + total);
    page.crc_ok = ogg_page_crc(bytes.subspan(at, total)) == stored_crc;
    pages.push_back(std::move(page));
    at += total;
  }
  return pages;
}

// Packets in order; a packet still open at the end of the last page is left out.
inline std::vector<std::vector<std::uint8_t>> ogg_packets(const std::vector<OggPage>& pages) {
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::uint8_t> current;
  for (const OggPage& page : pages) {
    std::size_t offset = 0;
    for (std::uint8_t seg : page.segments) {
      current.insert(current.end(), page.body.begin() + offset, page.body.begin() + offset + seg);
      offset += seg;
      if (seg < 255) packets.push_back(std::exchange(current, {}));
    }
  }
  return packets;
}

// Number of packets that end on a page.
inline std::size_t packets_ending_on(const OggPage& page) {
  std::size_t n = 0;
  for (std::uint8_t seg : page.segments) n += seg < 255 ? 1 : 0;
  return n;
}

}  // namespace tavrik::testing
