#include "infra/lanczos_resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace tavrik {

namespace {

constexpr double kSupport = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// The source pixels and weights that make one target pixel along one axis.
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};

// One set of taps per target pixel. When shrinking, the kernel is widened by the ratio so that
// every source pixel contributes (the filter then also smooths instead of aliasing).
std::vector<Taps> taps_for(std::uint32_t source, std::uint32_t target) {
  const double ratio = static_cast<double>(source) / target;
  const double stretch = std::max(ratio, 1.0);
  const double reach = kSupport * stretch;
  std::vector<Taps> all(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    // Pixel centres, in source coordinates.
    const double centre = (i + 0.5) * ratio;
    const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - reach)));
    const auto last = static_cast<std::int64_t>(
        std::min(static_cast<double>(source) - 1.0, std::ceil(centre + reach)));
    Taps& taps = all[i];
    taps.first = static_cast<std::size_t>(first);
    double sum = 0.0;
    for (std::int64_t j = first; j <= last; ++j) {
      const double w = lanczos3((j + 0.5 - centre) / stretch);
      taps.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Taps cut off at the image's border would darken it; weights always sum to one.
    if (sum != 0.0) {
      for (float& w : taps.weights) w = static_cast<float>(w / sum);
    }
  }
  return all;
}

// Premultiplied float planes: pixel (x, y) channel c at ((y * width) + x) * 4 + c.
using Plane = std::vector<float>;

Plane premultiplied(const platform::RgbaImage& image) {
  Plane plane(image.pixels.size());
  for (std::size_t p = 0; p + 3 < image.pixels.size(); p += 4) {
    const float alpha = image.pixels[p + 3] / 255.0f;
    for (int c = 0; c < 3; ++c) plane[p + c] = image.pixels[p + c] * alpha;
    plane[p + 3] = image.pixels[p + 3];
  }
  return plane;
}

std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

double lanczos3(double x) {
  if (std::abs(x) >= kSupport) return 0.0;
  return sinc(x) * sinc(x / kSupport);
}

platform::RgbaImage resize_lanczos3(const platform::RgbaImage& source, std::uint32_t width,
                                    std::uint32_t height) {
  platform::RgbaImage result{width, height,
                             std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0 ||
      source.pixels.size() != std::size_t{source.width} * source.height * 4) {
    return result;
  }
  const Plane input = premultiplied(source);

  // Vertical pass: source.width x height.
  const std::vector<Taps> rows = taps_for(source.height, height);
  Plane tall(std::size_t{source.width} * height * 4, 0.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& taps = rows[y];
    for (std::size_t k = 0; k < taps.weights.size(); ++k) {
      const float w = taps.weights[k];
      const float* from = &input[(taps.first + k) * source.width * 4];
      float* to = &tall[std::size_t{y} * source.width * 4];
      for (std::size_t i = 0; i < std::size_t{source.width} * 4; ++i) to[i] += w * from[i];
    }
  }

  // Horizontal pass: width x height.
  const std::vector<Taps> columns = taps_for(source.width, width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* row = &tall[std::size_t{y} * source.width * 4];
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& taps = columns[x];
      float sum[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < taps.weights.size(); ++k) {
        const float* px = &row[(taps.first + k) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += taps.weights[k] * px[c];
      }
      std::uint8_t* out = &result.pixels[(std::size_t{y} * width + x) * 4];
      // Lanczos rings past 0 and 255. Colour is un-premultiplied by the alpha as filtered, before
      // any clipping, so an overshoot keeps the hue; only then is each channel clipped.
      out[3] = to_byte(sum[3]);
      if (out[3] == 0) continue;
      const float unit = sum[3] / 255.0f;
      for (int c = 0; c < 3; ++c) out[c] = to_byte(sum[c] / unit);
    }
  }
  return result;
}

}  // namespace tavrik
