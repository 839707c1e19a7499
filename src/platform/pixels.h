#pragma once
// Conversions between the toolkit's pixels and physical pixels at an integer scale. Pure functions;
// the shell converts what the toolkit reports, the placement rules work on physical pixels.
#include <cstdint>

#include "platform/shell.h"

namespace tavrik::platform {

// The value clamped into the 32-bit range.
std::int32_t saturate_int32(std::int64_t value);

PhysicalRect scale_rect(const PhysicalRect& logical, std::int32_t scale);
PhysicalPoint scale_point(PhysicalPoint logical, std::int32_t scale);
// Back to toolkit pixels, rounding toward minus infinity.
PhysicalPoint unscale_point(PhysicalPoint physical, std::int32_t scale);

}  // namespace tavrik::platform
