#pragma once
// A platform::ImageDecoder double that reads only a PNG's header: it answers an image of the size
// the header gives, every pixel one colour, or fails on request. Records the sizes it decoded.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/image_decoder.h"

namespace tavrik::testing {

class FakeImageDecoder : public platform::ImageDecoder {
 public:
  Result<platform::RgbaImage, std::string> decode(std::span<const std::uint8_t> bytes) override;

  // From now on decode fails with this text (nullopt: succeeds again).
  void fail_with(std::optional<std::string> error) { error_ = std::move(error); }
  // From now on decode answers this image whatever the bytes (nullopt: reads the header again).
  void answer(std::optional<platform::RgbaImage> image) { answer_ = std::move(image); }
  // Width of each image decoded from a header, in order.
  const std::vector<std::uint32_t>& decoded_widths() const { return decoded_; }

  static constexpr std::uint8_t kColour[4] = {0x10, 0x80, 0xF0, 0xFF};

 private:
  std::optional<std::string> error_;
  std::optional<platform::RgbaImage> answer_;
  std::vector<std::uint32_t> decoded_;
};

}  // namespace tavrik::testing
