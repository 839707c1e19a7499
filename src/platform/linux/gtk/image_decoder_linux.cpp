/*
 * Turns PNG bytes into tightly packed RGBA pixels, one byte per channel. The end of the data is
 * checked before the loader sees any of it; the loader is then fed, closed and asked for its
 * picture, which is copied out while the loader still lives. A failing step returns at once with
 * its message, and nothing is kept between calls.
 */
#include "platform/linux/gtk/image_decoder_linux.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <string>

#include "base/result.h"
#include "platform/linux/common/gobject_ptr.h"

namespace tavrik::platform {

namespace {

// Takes over raw, which may be null; the message is copied before the error is freed.
std::unexpected<std::string> failure(GError* raw, const char* otherwise) {
  GErrorPtr error(raw);
  return std::unexpected(std::string(error ? error->message : otherwise));
}

// The loader hands out a partly filled image for a file cut short, without an error; a complete
// PNG ends with its (empty) IEND chunk.
bool ends_with_iend(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kIend[12] = {0,   0,   0,    0,    'I',  'E',
                                             'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  // The size test comes first: with fewer than 12 bytes the subtraction would point before the
  // data.
  return bytes.size() >= sizeof kIend &&
         std::memcmp(bytes.data() + bytes.size() - sizeof kIend, kIend, sizeof kIend) == 0;
}

}  // namespace

Result<RgbaImage, std::string> GdkPixbufImageDecoder::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("no image data"));
  if (!ends_with_iend(bytes)) return std::unexpected(std::string("incomplete PNG data"));
  GError* error = nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", &error));
  if (!loader) return failure(error, "no PNG loader");
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
  // Closing is required even after a failed write, or the loader warns when it is finalised.
  GError* close_error = nullptr;
  // After a failed write, error already holds the reason, so closing gets no place to report
  // another.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &close_error : nullptr);
  if (!written) return failure(error, "cannot decode the image");
  if (!closed) return failure(close_error, "truncated image");
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!decoded || gdk_pixbuf_get_bits_per_sample(decoded) != 8) {
    return std::unexpected(std::string("not an 8-bit image"));
  }
  // FALSE makes no colour transparent, so the zeros are ignored; an image without alpha becomes
  // opaque.
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba) return std::unexpected(std::string("cannot convert the image to RGBA"));

  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  // Widened before multiplying, so the product is not computed in 32 bits.
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  const guint8* rows = gdk_pixbuf_read_pixels(rgba.get());
  image.pixels.resize(row_bytes * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Source rows may be padded, ours are not: at width 3, row 1 lands at byte 12 but is read from
    // stride.
    std::memcpy(&image.pixels[y * row_bytes], rows + y * stride, row_bytes);
  }
  return image;
}

}  // namespace tavrik::platform
