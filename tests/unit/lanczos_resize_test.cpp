/*
 * Runs the Lanczos kernel and the RGBA resize built on it over small images made in code, where
 * the right answer is known or can be bounded. Each image starts as one flat colour, has single
 * pixels painted over where a pattern is needed, goes through the resize and is read back pixel by
 * pixel. Identity and flat-colour cases demand exact bytes, while edges, ringing and stripes are
 * held to ranges that leave room for rounding. Nothing is shared between the tests, so their order
 * does not matter.
 */
#include "infra/lanczos_resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tavrik {
namespace {

using platform::RgbaImage;
using Pixel = std::array<std::uint8_t, 4>;

// Writes the pixels row by row, four bytes each, which is the layout that the offsets in at() and
// put() rely on.
RgbaImage filled(std::uint32_t width, std::uint32_t height, Pixel colour) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
  }
  return image;
}

// Pixel (2, 1) of an image 5 wide starts at byte (1 * 5 + 2) * 4 = 28. There is no bounds check,
// so callers must stay inside the image.
Pixel at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t p = (std::size_t{y} * image.width + x) * 4;
  return {image.pixels[p], image.pixels[p + 1], image.pixels[p + 2], image.pixels[p + 3]};
}

void put(RgbaImage& image, std::uint32_t x, std::uint32_t y, Pixel colour) {
  const std::size_t p = (std::size_t{y} * image.width + x) * 4;
  std::copy(colour.begin(), colour.end(), image.pixels.begin() + static_cast<long>(p));
}

TEST(Lanczos3, KernelValues) {
  struct Case {
    double x;
    double value;
  };
  // The kernel is sinc(x) * sinc(x / 3) inside three units and zero beyond. At 0.5 that is 0.63662
  // * 0.95493 = 0.607927; at the other whole numbers the first factor is zero, which is why an
  // unscaled resize can return its input.
  const Case cases[] = {
      {0.0, 1.0},  {1.0, 0.0},      {-1.0, 0.0},      {2.0, 0.0},       {3.0, 0.0},
      {-3.5, 0.0}, {0.5, 0.607927}, {-0.5, 0.607927}, {1.5, -0.135095}, {2.5, 0.0243171},
  };
  for (const Case& c : cases) EXPECT_NEAR(lanczos3(c.x), c.value, 1e-5) << "x = " << c.x;
}

TEST(Lanczos3, TheSameSizeGivesTheSameImage) {
  RgbaImage image = filled(5, 4, {0, 0, 0, 0});
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) {
      // Red and alpha change with x and green with y, so a shifted or transposed result cannot
      // match. The largest products, 160 and 180, fit a byte, and the partial alpha makes any
      // weighting of colour by alpha undo itself exactly.
      put(image, x, y,
          {static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(60 * y), 200,
           static_cast<std::uint8_t>(255 - 30 * x)});
    }
  }
  EXPECT_EQ(resize_lanczos3(image, 5, 4), image);
}

// Holds only if the weights behind an output pixel add up to one, also at the borders where part
// of the kernel falls outside the image. A sum of 0.9 would bring the alpha of 255 down to about
// 230.
TEST(Lanczos3, AUniformImageStaysUniformAtEverySize) {
  const Pixel colour{0x8B, 0x5C, 0xF6, 0xFF};
  struct Case {
    std::uint32_t from_w, from_h, to_w, to_h;
  };
  // Covers growing, shrinking, one axis growing while the other shrinks, and a single source pixel
  // that has to fill the whole target.
  const Case cases[] = {
      {24, 24, 28, 28}, {64, 64, 80, 80}, {16, 16, 8, 8}, {3, 7, 17, 2}, {1, 1, 4, 4},
  };
  for (const Case& c : cases) {
    const RgbaImage out = resize_lanczos3(filled(c.from_w, c.from_h, colour), c.to_w, c.to_h);
    // The sizes are asserted before the loop because at() would read past a buffer that came out
    // too short.
    ASSERT_EQ(out.width, c.to_w);
    ASSERT_EQ(out.height, c.to_h);
    ASSERT_EQ(out.pixels.size(), std::size_t{c.to_w} * c.to_h * 4);
    for (std::uint32_t y = 0; y < c.to_h; ++y) {
      for (std::uint32_t x = 0; x < c.to_w; ++x) {
        ASSERT_EQ(at(out, x, y), colour) << c.from_w << "x" << c.from_h << " -> " << c.to_w << "x"
                                         << c.to_h << " at " << x << "," << y;
      }
    }
  }
}

// Rows of different colours stay apart when only the width changes, and columns when only the
// height does: each pass works along its own axis.
TEST(Lanczos3, EachPassFiltersAlongItsOwnAxis) {
  const Pixel red{255, 0, 0, 255};
  const Pixel blue{0, 0, 255, 255};
  RgbaImage rows = filled(4, 2, red);
  // Row 0 stays red and row 1 turns blue. The height does not change, so any violet in the result
  // means that the rows were mixed.
  for (std::uint32_t x = 0; x < 4; ++x) put(rows, x, 1, blue);
  const RgbaImage wider = resize_lanczos3(rows, 9, 2);
  for (std::uint32_t x = 0; x < 9; ++x) {
    EXPECT_EQ(at(wider, x, 0), red) << x;
    EXPECT_EQ(at(wider, x, 1), blue) << x;
  }

  RgbaImage columns = filled(2, 4, red);
  for (std::uint32_t y = 0; y < 4; ++y) put(columns, 1, y, blue);
  const RgbaImage taller = resize_lanczos3(columns, 2, 9);
  for (std::uint32_t y = 0; y < 9; ++y) {
    EXPECT_EQ(at(taller, 0, y), red) << y;
    EXPECT_EQ(at(taller, 1, y), blue) << y;
  }
}

// The icons are shapes on a transparent ground: the ground's colour (black here) must not darken
// the shape's edges, whatever alpha the edge pixels end up with.
TEST(Lanczos3, TransparentPixelsLendNoColourToTheEdges) {
  RgbaImage image = filled(8, 8, {0, 0, 0, 0});
  for (std::uint32_t y = 2; y < 6; ++y) {
    for (std::uint32_t x = 2; x < 6; ++x) put(image, x, y, {255, 128, 0, 255});
  }
  // Grows both axes, shrinks both, then grows the width while shrinking the height.
  for (auto [w, h] : {std::pair{11u, 11u}, std::pair{5u, 5u}, std::pair{13u, 6u}}) {
    const RgbaImage out = resize_lanczos3(image, w, h);
    int edge_pixels = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const Pixel p = at(out, x, y);
        if (p[3] < 8) continue;  // colour is meaningless at (almost) no coverage
        if (p[3] < 255) ++edge_pixels;
        // An edge pixel half covered would have a red of about 128 if black were averaged in
        // unweighted, far outside these tolerances, which only absorb rounding.
        EXPECT_NEAR(p[0], 255, 2) << w << "x" << h << " at " << x << "," << y;
        EXPECT_NEAR(p[1], 128, 3) << w << "x" << h << " at " << x << "," << y;
        EXPECT_LE(p[2], 2) << w << "x" << h << " at " << x << "," << y;
      }
    }
    // Without partly covered pixels the checks above would have seen flat areas alone and proved
    // nothing about edges.
    EXPECT_GT(edge_pixels, 0) << "the fixture must produce partly covered edges";
  }
}

// Lanczos overshoots next to a hard edge; the overshoot is clipped, never wrapped around.
TEST(Lanczos3, RingingAtAHardEdgeIsClipped) {
  RgbaImage step = filled(6, 1, {0, 0, 0, 255});
  for (std::uint32_t x = 3; x < 6; ++x) put(step, x, 0, {255, 255, 255, 255});
  const RgbaImage out = resize_lanczos3(step, 18, 1);
  // At three times the width the edge falls between outputs 8 and 9, and the six pixels around it
  // are left unchecked as the transition. An undershoot of -5 wrapped into a byte would read 251
  // and fail here; an overshoot of 260 would read 4 and fail on the right.
  for (std::uint32_t x = 0; x < 6; ++x) EXPECT_LE(at(out, x, 0)[0], 10) << x;
  for (std::uint32_t x = 12; x < 18; ++x) EXPECT_GE(at(out, x, 0)[0], 245) << x;
  for (std::uint32_t x = 0; x < 18; ++x) EXPECT_EQ(at(out, x, 0)[3], 255) << x;
}

// Shrinking widens the kernel over every source pixel; sampling at the target's centres alone
// would turn fine stripes into solid black and white.
TEST(Lanczos3, ShrinkingAveragesInsteadOfAliasing) {
  RgbaImage stripes = filled(27, 1, {0, 0, 0, 255});
  for (std::uint32_t x = 1; x < 27; x += 2) put(stripes, x, 0, {255, 255, 255, 255});
  const RgbaImage out = resize_lanczos3(stripes, 9, 1);
  // Output x is centred on source pixel 3x + 1, so plain sampling would give black at 1, white at
  // 2, black at 3. The two end pixels, whose kernel the border cuts most, are not checked.
  for (std::uint32_t x = 1; x < 8; ++x) {
    EXPECT_GT(at(out, x, 0)[0], 60) << x;
    EXPECT_LT(at(out, x, 0)[0], 195) << x;
  }
}

TEST(Lanczos3, EmptyOrInconsistentInputGivesATransparentImageOfTheTargetSize) {
  struct Case {
    const char* name;
    RgbaImage source;
    std::uint32_t width, height;
  };
  // A 4 by 4 image needs 64 bytes; this one keeps its stated size but holds 10, so trusting the
  // size would read past the end.
  RgbaImage short_pixels = filled(4, 4, {9, 9, 9, 255});
  short_pixels.pixels.resize(10);
  const Case cases[] = {
      {"empty source", RgbaImage{}, 3, 2},
      {"pixels missing", short_pixels, 3, 2},
      {"zero-width target", filled(4, 4, {9, 9, 9, 255}), 0, 5},
      {"zero-height target", filled(4, 4, {9, 9, 9, 255}), 5, 0},
  };
  for (const Case& c : cases) {
    const RgbaImage out = resize_lanczos3(c.source, c.width, c.height);
    EXPECT_EQ(out.width, c.width) << c.name;
    EXPECT_EQ(out.height, c.height) << c.name;
    // For a target with a zero side the product is 0, so the pixels must be empty while width and
    // height still answer what was asked for.
    EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(std::size_t{c.width} * c.height * 4, 0))
        << c.name;
  }
}

}  // namespace
}  // namespace tavrik
