/*
 * Answers from the first source that applies: the planned error, then the fixed image, then the
 * size in the PNG header. Just the last of these looks at the bytes and records a width.
 */
#include "support/fake_image_decoder.h"

#include <algorithm>

#include "base/result.h"

namespace tavrik::testing {

namespace {

// Most significant byte first: 00 00 01 02 gives 258. The caller must ensure that four bytes
// follow `at`.
std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

}  // namespace

Result<platform::RgbaImage, std::string> FakeImageDecoder::decode(
    std::span<const std::uint8_t> bytes) {
  if (error_) return std::unexpected(*error_);
  if (answer_) return *answer_;
  // Signature (8 bytes), IHDR length and type (8), then width and height.
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes cover the height field at 20 to 23, the last one read.
  if (bytes.size() < 24 || !std::equal(kSignature, kSignature + 8, bytes.begin())) {
    return std::unexpected(std::string("not a PNG"));
  }
  platform::RgbaImage image{read_be32(bytes, 16), read_be32(bytes, 20), {}};
  for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
    image.pixels.insert(image.pixels.end(), kColour, kColour + 4);
  }
  decoded_.push_back(image.width);
  return image;
}

}  // namespace tavrik::testing
