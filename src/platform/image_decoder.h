#pragma once
// Decoding a compressed image file (PNG) into 8-bit RGBA pixels. The Linux implementation uses
// GdkPixbuf; any thread may call it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavrik::platform {

// Rows top to bottom, four bytes per pixel (red, green, blue, alpha), alpha not premultiplied.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const RgbaImage&) const = default;
};

// Non-empty, with exactly width x height x 4 bytes: pixels an icon or a window can be made of.
inline bool has_pixels(const RgbaImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.pixels.size() == std::size_t{image.width} * image.height * 4;
}

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  // The image in `bytes`, or the decoder's error text.
  virtual Result<RgbaImage, std::string> decode(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace tavrik::platform
