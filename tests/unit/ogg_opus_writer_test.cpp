/*
 * Feeds filler packets to an OggOpusWriter and checks the Ogg stream it has built, parsed back
 * into pages by the helpers in unit/ogg_test_pages.h. Pages 0 and 1 are the headers, so audio
 * starts at index 2. The expected numbers follow from Ogg lacing: a page holds at most 255
 * segments, and its granule is that of the last packet ending on it. Each test asserts the page
 * count before indexing, because a stream that cannot be parsed comes back as an empty list.
 */
#include "audio/ogg_opus_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unit/ogg_test_pages.h"

namespace tavrik {
namespace {

using testing::ogg_packets;
using testing::OggPage;
using testing::packets_ending_on;
using testing::parse_ogg_pages;

std::vector<OggPage> pages_of(const OggOpusWriter& writer) {
  auto pages = parse_ogg_pages(writer.bytes());
  EXPECT_TRUE(pages.has_value());
  return pages.value_or(std::vector<OggPage>{});
}

std::vector<std::uint8_t> packet_of(std::size_t size, std::uint8_t fill = 0xA5) {
  return std::vector<std::uint8_t>(size, fill);
}

TEST(OggOpusWriter, HeaderPagesCarryOpusHeadThenOpusTags) {
  OggOpusWriter writer;
  const std::vector<OggPage> pages = pages_of(writer);
  ASSERT_EQ(pages.size(), 2u);

  // The 16-bit pre-skip is little-endian: 0x38, 0x01 is 0x0138 = 312, the offset that the audio
  // granules start from.
  const std::vector<std::uint8_t> head{'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 1,
                                       0x38, 0x01, 0x80, 0x3E, 0,   0,   0,   0,   0};
  EXPECT_EQ(pages[0].body, head);
  EXPECT_EQ(pages[0].flags, 0x02);
  EXPECT_EQ(pages[0].granule, 0);
  EXPECT_EQ(pages[0].sequence, 0u);

  // The explicit length 12 keeps the zero bytes, where a plain C string would stop at the first.
  // 0x0f is 15, the length of the vendor string after it, and the last four zeros announce an
  // empty comment list.
  const std::string tags_text =
      std::string("OpusTags\x0f\0\0\0", 12) + "hidden-whispers" + std::string(4, '\0');
  const std::vector<std::uint8_t> tags(tags_text.begin(), tags_text.end());
  EXPECT_EQ(pages[1].body, tags);
  EXPECT_EQ(pages[1].flags, 0x00);
  EXPECT_EQ(pages[1].granule, 0);
  EXPECT_EQ(pages[1].sequence, 1u);

  for (const OggPage& page : pages) {
    EXPECT_TRUE(page.crc_ok);
    EXPECT_EQ(page.raw_serial, (std::vector<std::uint8_t>{0x53, 0x55, 0x50, 0x4F}));
  }
}

TEST(OggOpusWriter, AudioPagesCloseAt255SegmentsAndAfterTheLastPacket) {
  OggOpusWriter writer;
  // The granule is a running end position: 312 + 960 * k after packet k, so 245112 after the
  // 255th.
  std::uint64_t granule = kOpusPreSkip;
  for (int k = 1; k <= 300; ++k) {
    granule += 960;
    writer.write_audio_packet(packet_of(80), granule, k == 300);
  }
  const std::vector<OggPage> pages = pages_of(writer);
  ASSERT_EQ(pages.size(), 4u);
  // An 80-byte packet takes one segment, so 300 packets fill one page of 255 and leave 45 for the
  // page closed by the last packet.
  EXPECT_EQ(pages[2].segments.size(), 255u);
  EXPECT_EQ(pages[2].granule, 312 + 960 * 255);
  EXPECT_EQ(pages[2].flags, 0x00);
  EXPECT_EQ(pages[3].segments.size(), 45u);
  EXPECT_EQ(pages[3].granule, 312 + 960 * 300);
  EXPECT_EQ(pages[3].flags, 0x04);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].sequence, i);
    EXPECT_TRUE(pages[i].crc_ok) << "page " << i;
  }
}

TEST(OggOpusWriter, OnlyCompletedPagesExistBeforeTheEnd) {
  OggOpusWriter writer;
  for (int k = 1; k <= 300; ++k) writer.write_audio_packet(packet_of(80), 312 + 960 * k, false);
  const std::vector<OggPage> pages = pages_of(writer);
  ASSERT_EQ(pages.size(), 3u);  // the other 45 packets wait in the open page
  EXPECT_EQ(packets_ending_on(pages[2]), 255u);
  EXPECT_EQ(pages[2].flags & 0x04, 0);
}

// What is left when the stream ends is closed in pages of up to 255 segments too, however many
// bytes they hold.
TEST(OggOpusWriter, PagesAtTheEndAlsoHoldUpTo255Segments) {
  struct Case {
    const char* what;
    std::size_t packets;    // 80-byte packets, the last one included
    std::size_t last_size;  // size of the last packet
    std::vector<std::size_t> audio_page_segments;
  };
  // In the first case 450 segments split into 255 + 195. In the third, 200 packets of one segment
  // plus 25500 / 255 + 1 = 101 make 301 = 255 + 46. When the last packet fills a page exactly,
  // that page must carry the end flag itself, with no empty page after it.
  const Case cases[] = {
      {"one page and 195 packets (15 KiB) left", 450, 80, {255, 195}},
      {"exactly one page", 255, 80, {255}},
      {"a large last packet over the page boundary", 201, 255 * 100, {255, 46}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OggOpusWriter writer;
    for (std::size_t k = 1; k <= c.packets; ++k) {
      const bool last = k == c.packets;
      writer.write_audio_packet(packet_of(last ? c.last_size : 80), 312 + 960 * k, last);
    }
    const std::vector<OggPage> pages = pages_of(writer);
    ASSERT_EQ(pages.size(), 2 + c.audio_page_segments.size());
    for (std::size_t i = 0; i < c.audio_page_segments.size(); ++i) {
      const OggPage& page = pages[2 + i];
      const bool final_page = i + 1 == c.audio_page_segments.size();
      EXPECT_EQ(page.segments.size(), c.audio_page_segments[i]) << "page " << 2 + i;
      EXPECT_EQ(page.flags & 0x04, final_page ? 0x04 : 0) << "page " << 2 + i;
      EXPECT_EQ(page.sequence, 2 + i);
      EXPECT_TRUE(page.crc_ok);
    }
    EXPECT_EQ(pages.back().granule, static_cast<std::int64_t>(312 + 960 * c.packets));
    // Two header packets come before the audio. The count also holds when the last packet is split
    // over two pages.
    EXPECT_EQ(ogg_packets(pages).size(), 2 + c.packets);
  }
}

// A packet of n bytes takes n / 255 + 1 segments; a packet that does not fit continues on the
// next page, and a page where no packet ends carries granule -1.
TEST(OggOpusWriter, SegmentCountsAndContinuation) {
  struct Case {
    std::size_t size;
    std::vector<std::uint8_t> segments;
  };
  // A segment of 255 means the packet goes on, so 255 bytes need a closing 0 segment, and 600
  // gives 255 + 255 + 90. An empty packet still takes one segment of 0.
  const Case cases[] = {
      {0, {0}},
      {1, {1}},
      {254, {254}},
      {255, {255, 0}},
      {510, {255, 255, 0}},
      {600, {255, 255, 90}},
  };
  for (const Case& c : cases) {
    OggOpusWriter writer;
    writer.write_audio_packet(packet_of(c.size), 1272, true);
    const std::vector<OggPage> pages = pages_of(writer);
    ASSERT_EQ(pages.size(), 3u) << c.size;
    EXPECT_EQ(pages[2].segments, c.segments) << c.size;
    EXPECT_EQ(pages[2].granule, 1272) << c.size;
  }

  OggOpusWriter writer;
  writer.write_audio_packet(packet_of(200), 1272, false);
  // 76500 bytes take 301 segments: 254 share page 2 with the first packet, and 47 go on to page 3,
  // where the 50-byte packet follows.
  writer.write_audio_packet(packet_of(255 * 300, 0x11), 2232, false);  // spans two pages
  writer.write_audio_packet(packet_of(50), 3192, true);
  const std::vector<OggPage> pages = pages_of(writer);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[2].segments.size(), 255u);
  EXPECT_EQ(pages[2].granule, 1272);  // only the 200-byte packet ends here
  EXPECT_EQ(pages[3].flags, 0x01 | 0x04);
  EXPECT_EQ(pages[3].granule, 3192);

  OggOpusWriter spanning;
  // 601 segments: two pages of 255 in which no packet ends, then 91.
  spanning.write_audio_packet(packet_of(255 * 600), 1272, true);
  const std::vector<OggPage> long_pages = pages_of(spanning);
  ASSERT_EQ(long_pages.size(), 5u);
  EXPECT_EQ(long_pages[2].granule, -1);
  EXPECT_EQ(long_pages[2].flags, 0x00);
  EXPECT_EQ(long_pages[3].granule, -1);
  EXPECT_EQ(long_pages[3].flags, 0x01);
  EXPECT_EQ(long_pages[4].flags, 0x01 | 0x04);
  EXPECT_EQ(long_pages[4].granule, 1272);

  const auto packets = ogg_packets(long_pages);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[2], packet_of(255 * 600));
}

}  // namespace
}  // namespace tavrik
