#pragma once
// The tray icon's image: one of six embedded PNG sizes picked for the display scale, resampled
// to the exact size the scale asks for. Main thread (it asks the shell for the monitor).
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/image_decoder.h"
#include "platform/shell.h"

namespace tavrik {

// The sizes of the embedded images, square, in pixels.
inline constexpr std::array<std::uint32_t, 6> kTrayIconSizes{16, 20, 24, 32, 48, 64};
// The largest scale an icon is made for; beyond it the monitor's report is taken as nonsense.
inline constexpr double kMaxTrayScale = 16.0;

// The embedded 8-bit RGBA PNG of that size (assets/icons/icon-<size>.png); empty for a size not
// in kTrayIconSizes. Generated at build time.
std::span<const std::uint8_t> embedded_tray_png(std::uint32_t size);

// The scale the icon is made for: the primary monitor's DPI / 96; 1.0 when the shell cannot tell
// or reports a scale that gives no icon (zero, negative, not a number, above kMaxTrayScale).
double tray_scale(const std::optional<platform::MonitorInfo>& primary);

// scale x 16 rounded to the nearest integer, halves away from zero.
std::uint32_t expected_tray_icon_size(double scale);

// The embedded size to start from: 16 below 19, 20 below 23, 24 below 29, 32 below 41, 48 below
// 57, else 64.
std::uint32_t tray_png_size_for(std::uint32_t expected);

// 32 x 32 pixels, every one RGBA (0x8B, 0x5C, 0xF6, 0xFF): used when the PNG does not decode.
platform::RgbaImage fallback_tray_icon();

// The icon for the primary monitor's scale, with its log lines ("[TRAY] DPI ..."). Never fails:
// an image that does not decode gives the fallback icon, unresized.
platform::RgbaImage tray_icon_for_scale(platform::Shell& shell, platform::ImageDecoder& decoder);

}  // namespace tavrik
