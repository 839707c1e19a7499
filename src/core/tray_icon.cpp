/*
 * Turns the primary monitor's scale into a square icon, 16 pixels a side at scale 1.0.
 * tray_icon_for_scale runs the steps in order: settle on a usable scale, compute the exact pixel
 * size, pick an embedded PNG near it, decode it, and resample only if the decoded size differs.
 * The helpers share no state and work from their arguments alone.
 */
#include "core/tray_icon.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/main_thread.h"
#include "infra/lanczos_resize.h"

namespace tavrik {

namespace {}  // namespace

double tray_scale(const std::optional<platform::MonitorInfo>& primary) {
  if (!primary) return 1.0;
  const double scale = primary->dpi_scale;
  // A scale that rounds to a zero-pixel icon, or to one of absurd size, is not a reading.
  if (!std::isfinite(scale) || scale > kMaxTrayScale || std::round(scale * 16.0) < 1.0) {
    return 1.0;
  }
  // Scales from 0.03125 (0.5 px, which rounds up to 1) to 16.0 (256 px) get this far, so a size
  // computed from the result lies between 1 and 256.
  return scale;
}

std::uint32_t expected_tray_icon_size(double scale) {
  const double rounded = std::round(scale * 16.0);
  if (!(rounded > 0.0)) return 0;  // also NaN
  // Converting a double beyond the 32-bit range is undefined behaviour, so huge values and
  // infinity stop at the maximum.
  if (rounded >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

std::uint32_t tray_png_size_for(std::uint32_t expected) {
  // A scale of 1.75 gives 28, which is below 29, so the 24 px image is picked and then enlarged to
  // 28.
  if (expected < 19) return 16;
  if (expected < 23) return 20;
  if (expected < 29) return 24;
  if (expected < 41) return 32;
  if (expected < 57) return 48;
  return 64;
}

platform::RgbaImage fallback_tray_icon() {
  platform::RgbaImage icon{32, 32, {}};
  icon.pixels.reserve(32 * 32 * 4);
  for (int i = 0; i < 32 * 32; ++i) icon.pixels.insert(icon.pixels.end(), {0x8B, 0x5C, 0xF6, 0xFF});
  return icon;
}

platform::RgbaImage tray_icon_for_scale(platform::Shell& shell, platform::ImageDecoder& decoder) {
  verify_on_main_thread();
  const double scale = tray_scale(shell.primary_monitor());
  const std::uint32_t expected = expected_tray_icon_size(scale);
  const std::uint32_t picked = tray_png_size_for(expected);
  log::info("{}", fmt::format("[TRAY] DPI {:.2f} -> expected {}px, using {}px PNG", scale, expected,
                              picked));

  auto decoded = decoder.decode(embedded_tray_png(picked));
  platform::RgbaImage icon;
  if (!decoded || !platform::has_pixels(*decoded)) {
    log::error("{}", "[TRAY] WARNING: Failed to load icon, using fallback");
    icon = fallback_tray_icon();
  } else {
    icon = std::move(*decoded);
    if (icon.width != expected || icon.height != expected) {
      log::info("{}", fmt::format("[TRAY] Resizing {}x{} -> {}x{}", icon.width, icon.height,
                                  expected, expected));
      icon = resize_lanczos3(icon, expected, expected);
    }
  }
  log::info("{}", fmt::format("[TRAY] DPI scale: {:.2f}", scale));
  return icon;
}

}  // namespace tavrik
