// The tray icon's images through the real PNG decoder (GdkPixbuf): the embedded files decode to
// RGBA of their size, anything else is refused, and the icon for a scale comes out at that size.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tray_icon.h"
#include "platform/linux/gtk/image_decoder_linux.h"
#include "support/captured_output.h"
#include "support/fake_shell.h"

namespace tavrik::platform {
namespace {

// Feeds byte spans to GdkPixbufImageDecoder and inspects the result, which holds either an
// RgbaImage or an error text. The inputs are the embedded icons, a PNG made in memory and a table
// of broken or foreign data; the last test then runs decoder and resampler together against a fake
// monitor. alpha_at picks the fourth byte of a pixel from tightly packed rows and checks no
// bounds, so x and y must lie inside the image.
std::uint8_t alpha_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  // y is widened first so that the whole offset is computed in size_t. In a 28 pixel wide icon,
  // (14, 14) gives (14 * 28 + 14) * 4 + 3 = 1627.
  return image.pixels[(std::size_t{y} * image.width + x) * 4 + 3];
}

TEST(GdkPixbufImageDecoder, EveryEmbeddedIconDecodesToRgbaOfItsSize) {
  GdkPixbufImageDecoder decoder;
  for (std::uint32_t size : kTrayIconSizes) {
    auto image = decoder.decode(embedded_tray_png(size));
    ASSERT_TRUE(image) << size << ": " << image.error();
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->height, size);
    EXPECT_TRUE(has_pixels(*image)) << size;
    EXPECT_EQ(alpha_at(*image, size / 2, size / 2), 255) << size << ": the artwork's middle";
  }
}

TEST(GdkPixbufImageDecoder, AnImageWithoutAlphaBecomesOpaqueRgba) {
  // Three RGB pixels take 9 bytes, which GdkPixbuf pads to 12 per row; padding carried into the
  // result would break the comparison below.
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  // The low byte is alpha, which a pixbuf without an alpha channel ignores, so the 0xFF expected
  // below has to come from the decoding.
  gdk_pixbuf_fill(rgb, 0x11223300);
  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(rgb, &png, &png_size, "png", nullptr, nullptr));
  g_object_unref(rgb);
  GdkPixbufImageDecoder decoder;
  auto image = decoder.decode({reinterpret_cast<const std::uint8_t*>(png), png_size});
  // Freed before the pixels are compared: the decoded image must not point into the PNG buffer.
  g_free(png);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {0x11, 0x22, 0x33, 0xFF});
  EXPECT_EQ(image->pixels, expected);
}

TEST(GdkPixbufImageDecoder, RefusesWhatIsNotACompletePng) {
  const std::span<const std::uint8_t> png = embedded_tray_png(32);
  const std::string text = "not an image at all";
  // Formats GdkPixbuf would otherwise read: only the PNG loader is used.
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9',  'a',  1,    0,   1, 0, 0x80, 0,
                                         0,   0,   0,   0,   0xFF, 0xFF, 0xFF, ',', 0, 0, 0,    0,
                                         1,   0,   1,   0,   0,    2,    2,    'D', 1, 0, ';'};
  const std::vector<std::uint8_t> bmp_header = {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
  struct Case {
    const char* name;
    // A view, so the arrays and the text above must outlive the table.
    std::span<const std::uint8_t> bytes;
  };
  // A PNG's closing chunk takes 12 bytes, so dropping 20 also cuts into the chunk before it.
  const Case cases[] = {
      {"nothing", {}},
      {"text", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}},
      {"a truncated PNG", png.first(60)},
      {"a PNG missing its end", png.first(png.size() - 20)},
      {"a GIF", gif},
      {"a BMP header", bmp_header},
  };
  GdkPixbufImageDecoder decoder;
  for (const Case& c : cases) {
    auto image = decoder.decode(c.bytes);
    ASSERT_FALSE(image) << c.name;
    EXPECT_FALSE(image.error().empty()) << c.name;
  }
}

TEST(TrayIconForScale, TheRealDecoderAndResamplerGiveTheExactSize) {
  testing::FakeShell shell;
  // The size follows dpi_scale, not scale: 16 * 1.75 = 28.
  shell.set_monitors({{.bounds = {0, 0, 1920, 1080},
                       .work_area = {0, 0, 1920, 1040},
                       .scale = 1,
                       .dpi_scale = 1.75}});
  GdkPixbufImageDecoder decoder;
  RgbaImage icon;
  const auto output = testing::capture_output([&] { icon = tray_icon_for_scale(shell, decoder); });
  EXPECT_EQ(output.err, "");
  // 24 and 32 are equally far from 28; this line pins 24 as the source.
  EXPECT_NE(output.out.find("[TRAY] Resizing 24x24 -> 28x28\n"), std::string::npos);
  // Fatal, because alpha_at below relies on these dimensions.
  ASSERT_EQ(icon.width, 28u);
  ASSERT_EQ(icon.height, 28u);
  EXPECT_TRUE(has_pixels(icon));
  EXPECT_EQ(alpha_at(icon, 14, 14), 255);
}

}  // namespace
}  // namespace tavrik::platform
