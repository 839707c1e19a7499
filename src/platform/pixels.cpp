/*
 * Converts points and rectangles between toolkit and physical pixels, computing in 64 bits and
 * clamping each result to 32 bits.
 */
#include "platform/pixels.h"

#include <algorithm>
#include <limits>

namespace tavrik::platform {

namespace {

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  // C++ division truncates toward zero, so an inexact negative quotient is lowered by one: -3 / 2
  // gives -1, then -2.
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
  return quotient;
}

}  // namespace

std::int32_t saturate_int32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

PhysicalRect scale_rect(const PhysicalRect& logical, std::int32_t scale) {
  // A scale of zero or less counts as 1. The 64-bit factor widens the products, so 1500000000 at
  // scale 2 reaches the clamp as 3000000000 and becomes 2147483647.
  const std::int64_t s = std::max(scale, 1);
  return {saturate_int32(logical.left * s), saturate_int32(logical.top * s),
          saturate_int32(logical.right * s), saturate_int32(logical.bottom * s)};
}

PhysicalPoint scale_point(PhysicalPoint logical, std::int32_t scale) {
  const std::int64_t s = std::max(scale, 1);
  return {saturate_int32(logical.x * s), saturate_int32(logical.y * s)};
}

PhysicalPoint unscale_point(PhysicalPoint physical, std::int32_t scale) {
  const std::int64_t s = std::max(scale, 1);
  return {saturate_int32(floor_div(physical.x, s)), saturate_int32(floor_div(physical.y, s))};
}

}  // namespace tavrik::platform
