/*
 * Checks how the tray gets its icon, what its events do, and how the settings window is shown or
 * rebuilt, all against fakes that record calls. The icon path runs from a monitor's DPI scale to a
 * target size, then to an embedded PNG, a decode and, if the sizes differ, a resize; a failed
 * decode ends in a fixed fallback image. Events go through the shell, which either shows the
 * settings window or is told to exit. The last tests build the whole tray and drive both paths
 * through its handlers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app_tray.h"
#include "core/settings_window.h"
#include "core/tray_icon.h"
#include "support/captured_output.h"
#include "support/fake_image_decoder.h"
#include "support/fake_shell.h"
#include "support/fake_tray.h"

namespace tavrik {
namespace {

using platform::TrayIconEvent;
using testing::capture_output;
using testing::FakeImageDecoder;
using testing::FakeShell;
using testing::FakeTray;
using testing::WindowCall;

// Only dpi_scale varies. The other scale stays at 1, so code that read the wrong field would fail
// at each DPI scale but 1.
platform::MonitorInfo monitor_with_dpi_scale(double dpi_scale) {
  return {.bounds = {0, 0, 1920, 1080},
          .work_area = {0, 0, 1920, 1040},
          .scale = 1,
          .dpi_scale = dpi_scale};
}

TEST(TrayIconImages, EverySizeIsAnEmbeddedRgbaPngOfThatSize) {
  for (std::uint32_t size : kTrayIconSizes) {
    const std::span<const std::uint8_t> png = embedded_tray_png(size);
    // The PNG signature (8 bytes) and the header chunk (25) make 33, so the fixed offsets read
    // below are in range and more data follows.
    ASSERT_GT(png.size(), 33u) << size;
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin())) << size;
    // PNG numbers are big-endian. Width and height stand at 16 and 20, after the signature and the
    // header chunk's length and type. The top byte is widened to unsigned first, as shifting a
    // promoted int by 24 could reach its sign bit.
    auto be32 = [&](std::size_t at) {
      return (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) |
             png[at + 3];
    };
    EXPECT_EQ(be32(16), size);
    EXPECT_EQ(be32(20), size);
    EXPECT_EQ(png[24], 8) << size << ": bit depth";
    EXPECT_EQ(png[25], 6) << size << ": colour type RGBA";
  }
  // A size that is not embedded gives an empty span. 28 is a size that a scale of 1.75 really asks
  // for.
  EXPECT_TRUE(embedded_tray_png(28).empty());
}

TEST(TrayIconForScale, PicksTheNearestImageAndResizesToTheExactSize) {
  struct Case {
    double dpi_scale;
    std::uint32_t expected;  // the icon's size
    std::uint32_t picked;    // the PNG it starts from
  };
  // The target is 16 times the scale, rounded. The nearest PNG is picked, and the smaller one on a
  // tie: 1.75 gives 28, as far from 24 as from 32, so 24 is taken, while 29 takes 32. Beyond
  // either end the outermost PNG serves: 80 starts from 64, and 8 from 16.
  const Case cases[] = {
      {1.0, 16, 16},
      {1.25, 20, 20},
      {1.5, 24, 24},
      {1.75, 28, 24},
      {2.0, 32, 32},
      {3.0, 48, 48},
      {4.0, 64, 64},
      {5.0, 80, 64},
      {1.125, 18, 16},
      {1.1875, 19, 20},
      {1.375, 22, 20},
      {1.8125, 29, 32},
      {2.5, 40, 32},
      {2.5625, 41, 48},
      {3.5, 56, 48},
      {3.5625, 57, 64},
      {0.5, 8, 16},
      // Halves round away from zero: 16.5 -> 17.
      {1.03125, 17, 16},
  };
  for (const Case& c : cases) {
    // A fresh decoder for each case, as the widths it records must hold this case's decode alone.
    FakeShell shell;
    shell.set_monitors({monitor_with_dpi_scale(c.dpi_scale)});
    FakeImageDecoder decoder;
    std::optional<platform::RgbaImage> icon;
    const auto output = capture_output([&] { icon = tray_icon_for_scale(shell, decoder); });
    ASSERT_EQ(decoder.decoded_widths(), std::vector<std::uint32_t>{c.picked}) << c.dpi_scale;
    EXPECT_EQ(icon->width, c.expected) << c.dpi_scale;
    EXPECT_EQ(icon->height, c.expected) << c.dpi_scale;
    EXPECT_TRUE(platform::has_pixels(*icon)) << c.dpi_scale;
    const bool resized = output.out.find("[TRAY] Resizing") != std::string::npos;
    // The line is printed exactly when the sizes differ, so an exact match is not resized.
    EXPECT_EQ(resized, c.picked != c.expected) << c.dpi_scale;
  }
}

TEST(TrayIconForScale, PrintsItsLines) {
  FakeShell shell;
  shell.set_monitors({monitor_with_dpi_scale(1.75)});
  FakeImageDecoder decoder;
  const auto resized = capture_output([&] { tray_icon_for_scale(shell, decoder); });
  // The whole output is compared, so the order counts too: the choice, then the resize, then the
  // scale.
  EXPECT_EQ(resized.out,
            "[TRAY] DPI 1.75 -> expected 28px, using 24px PNG\n"
            "[TRAY] Resizing 24x24 -> 28x28\n"
            "[TRAY] DPI scale: 1.75\n");
  EXPECT_EQ(resized.err, "");

  shell.set_monitors({monitor_with_dpi_scale(1.0)});
  const auto exact = capture_output([&] { tray_icon_for_scale(shell, decoder); });
  EXPECT_EQ(exact.out,
            "[TRAY] DPI 1.00 -> expected 16px, using 16px PNG\n"
            "[TRAY] DPI scale: 1.00\n");
}

// No zero-size icon and no icon of absurd size: a scale that cannot be read counts as 1.0.
TEST(TrayIconForScale, AScaleThatCannotBeReadCountsAsOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // No value stands for having no monitor. 0.01 is positive, but 16 times it rounds to 0 pixels;
  // 17.0 and 1e12 are too large.
  const std::optional<double> cases[] = {
      std::nullopt, 0.0, -0.0, -2.0, 0.01, nan, inf, -inf, 17.0, 1e12,
  };
  for (const std::optional<double>& scale : cases) {
    const std::string name = scale ? std::to_string(*scale) : "no monitor";
    FakeShell shell;
    if (scale) {
      shell.set_monitors({monitor_with_dpi_scale(*scale)});
    } else {
      shell.set_monitors({});
    }
    FakeImageDecoder decoder;
    std::optional<platform::RgbaImage> icon;
    const auto output = capture_output([&] { icon = tray_icon_for_scale(shell, decoder); });
    EXPECT_EQ(icon->width, 16u) << name;
    EXPECT_EQ(icon->height, 16u) << name;
    EXPECT_NE(output.out.find("[TRAY] DPI 1.00 -> expected 16px, using 16px PNG\n"),
              std::string::npos)
        << name;
  }
  // The limits themselves are readings.
  EXPECT_EQ(tray_scale(monitor_with_dpi_scale(kMaxTrayScale)), kMaxTrayScale);
  // 16 / 32 is 0.5, which rounds up to one pixel, so this is the smallest scale that still gives
  // an icon. It is a power of two, so the comparison is exact.
  EXPECT_EQ(tray_scale(monitor_with_dpi_scale(1.0 / 32)), 1.0 / 32);
  EXPECT_EQ(expected_tray_icon_size(1.0 / 32), 1u);
}

TEST(TrayIconForScale, AnImageThatDoesNotDecodeGivesTheFallbackUnresized) {
  const platform::RgbaImage fallback = fallback_tray_icon();
  ASSERT_EQ(fallback.width, 32u);
  ASSERT_EQ(fallback.height, 32u);
  // Four bytes to a pixel, in RGBA order: one opaque colour throughout.
  for (std::size_t p = 0; p < fallback.pixels.size(); p += 4) {
    ASSERT_EQ(fallback.pixels[p], 0x8B);
    ASSERT_EQ(fallback.pixels[p + 1], 0x5C);
    ASSERT_EQ(fallback.pixels[p + 2], 0xF6);
    ASSERT_EQ(fallback.pixels[p + 3], 0xFF);
  }

  struct Case {
    const char* name;
    std::optional<std::string> error;
    std::optional<platform::RgbaImage> answer;
  };
  // Two of these are decodes that report success yet give no usable image. 16 by 16 pixels need
  // 1024 bytes, and the last case has 7.
  const Case cases[] = {
      {"decoder error", "corrupt PNG", std::nullopt},
      {"empty image", std::nullopt, platform::RgbaImage{}},
      {"pixels missing", std::nullopt, platform::RgbaImage{16, 16, std::vector<std::uint8_t>(7)}},
  };
  for (const Case& c : cases) {
    // At 1.75 the target is 28, so this shows that the 32-pixel fallback is kept as it is even
    // when a resize would be due.
    for (double scale : {1.0, 1.75}) {
      FakeShell shell;
      shell.set_monitors({monitor_with_dpi_scale(scale)});
      FakeImageDecoder decoder;
      decoder.fail_with(c.error);
      decoder.answer(c.answer);
      std::optional<platform::RgbaImage> icon;
      const auto output = capture_output([&] { icon = tray_icon_for_scale(shell, decoder); });
      EXPECT_EQ(*icon, fallback) << c.name << " at " << scale;
      EXPECT_EQ(output.err, "[TRAY] WARNING: Failed to load icon, using fallback\n") << c.name;
      EXPECT_EQ(output.out.find("Resizing"), std::string::npos) << c.name;
    }
  }
}

// What each tray event does to the windows and the process.
TEST(TrayEvents, RouteToTheSettingsWindowOrToExit) {
  const std::vector<WindowCall> opened = {{"show", "settings"}, {"focus", "settings"}};
  // Each case sets either an icon event or a menu item, never both. An empty exit_code means that
  // no exit was asked for, which differs from exit code 0.
  struct Case {
    const char* name;
    std::optional<TrayIconEvent> icon_event;
    std::optional<std::string> item;
    std::vector<WindowCall> calls;
    std::optional<int> exit_code;
  };
  const Case cases[] = {
      {"double click", TrayIconEvent::DoubleClick, std::nullopt, opened, std::nullopt},
      {"single click", TrayIconEvent::Click, std::nullopt, {}, std::nullopt},
      {"settings item", std::nullopt, "settings", opened, std::nullopt},
      {"quit item", std::nullopt, "quit", {}, 0},
      {"ids are exact", std::nullopt, "Quit", {}, std::nullopt},
      {"ids are exact (settings)", std::nullopt, "settings ", {}, std::nullopt},
      {"unknown item", std::nullopt, "about", {}, std::nullopt},
      {"empty id", std::nullopt, "", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    if (c.icon_event) on_tray_icon_event(shell, *c.icon_event);
    if (c.item) on_tray_menu_event(shell, *c.item);
    EXPECT_EQ(shell.window_calls(), c.calls) << c.name;
    EXPECT_EQ(shell.exit_code(), c.exit_code) << c.name;
    // The default fake shell already has a settings window, so opening it must not build another.
    EXPECT_TRUE(shell.built_windows().empty()) << c.name;
  }
}

TEST(ShowSettingsWindow, AVisibleWindowIsBroughtToTheFrontAgain) {
  FakeShell shell;
  show_settings_window(shell);
  // Leaves only the second call on record. It must show and focus again, not stop because the
  // window is already visible.
  shell.clear_records();
  show_settings_window(shell);
  EXPECT_EQ(shell.window_calls(),
            (std::vector<WindowCall>{{"show", "settings"}, {"focus", "settings"}}));
  EXPECT_TRUE(shell.is_visible("settings"));
}

TEST(ShowSettingsWindow, AWindowThatNoLongerExistsIsRebuiltVisibleAndFocused) {
  // This shell has only the overlay window, so the settings window has to be built.
  FakeShell shell({"overlay"});
  show_settings_window(shell);
  // No "show" here: the window is built visible and only needs the focus.
  EXPECT_EQ(shell.window_calls(),
            (std::vector<WindowCall>{{"build", "settings"}, {"focus", "settings"}}));
  const std::vector<platform::WindowBuilder> builders = shell.built_windows();
  ASSERT_EQ(builders.size(), 1u);
  const platform::WindowBuilder& built = builders[0];
  EXPECT_EQ(built.label, "settings");
  EXPECT_EQ(built.url, "index.html");
  EXPECT_EQ(built.title, "Tavrik - Paramètres");
  EXPECT_EQ(built.inner_width, 900);
  EXPECT_EQ(built.inner_height, 940);
  EXPECT_EQ(built.min_inner_width, 800);
  EXPECT_EQ(built.min_inner_height, 795);
  EXPECT_TRUE(built.resizable);
  EXPECT_TRUE(built.visible);
  EXPECT_TRUE(built.center);
  EXPECT_EQ(built.background, (std::array<std::uint8_t, 4>{0x0F, 0x0D, 0x1A, 0xFF}));
  EXPECT_TRUE(shell.is_visible("settings"));

  const platform::WindowBuilder bare = settings_window_builder();
  EXPECT_EQ(bare.label, "settings");
  EXPECT_EQ(bare.url, "index.html");
}

TEST(ShowSettingsWindow, AFailedRebuildIsSilent) {
  FakeShell shell({"overlay"});
  shell.fail_builds("the toolkit refused");
  const auto output = capture_output([&] { show_settings_window(shell); });
  // After a failed build there is no window to focus, so no call may follow.
  EXPECT_TRUE(shell.window_calls().empty());
  EXPECT_FALSE(shell.has_window("settings"));
  EXPECT_EQ(output.out + output.err, "");
}

TEST(BuildTray, GivesTheTrayItsMenuIconTooltipAndHandlers) {
  FakeShell shell;
  shell.set_monitors({monitor_with_dpi_scale(1.25)});
  FakeImageDecoder decoder;
  FakeTray tray;
  // An ASSERT inside a lambda leaves only the lambda, so the spec is checked again before it is
  // used. The capture keeps the icon's lines out of the test output.
  capture_output([&] { ASSERT_TRUE(build_tray(shell, tray, decoder).has_value()); });

  ASSERT_TRUE(tray.spec());
  const platform::TrayIconSpec& spec = *tray.spec();
  ASSERT_EQ(spec.menu.size(), 2u);
  EXPECT_EQ(spec.menu[0].id, "settings");
  EXPECT_EQ(spec.menu[0].text, "Paramètres");
  EXPECT_TRUE(spec.menu[0].enabled);
  EXPECT_EQ(spec.menu[1].id, "quit");
  EXPECT_EQ(spec.menu[1].text, "Quitter");
  EXPECT_TRUE(spec.menu[1].enabled);
  EXPECT_EQ(spec.tooltip, "Tavrik");
  ASSERT_TRUE(spec.icon);
  // 16 times 1.25 is 20, so the icon follows the shell's monitor.
  EXPECT_EQ(spec.icon->width, 20u);
  EXPECT_EQ(spec.icon->height, 20u);

  tray.click(TrayIconEvent::Click);
  EXPECT_TRUE(shell.window_calls().empty());
  // The handlers run after build_tray has returned and still act on the same shell, which must
  // therefore outlive the tray.
  tray.click(TrayIconEvent::DoubleClick);
  EXPECT_TRUE(shell.is_visible("settings"));
  shell.clear_records();
  tray.choose("settings");
  EXPECT_EQ(shell.window_calls(),
            (std::vector<WindowCall>{{"show", "settings"}, {"focus", "settings"}}));
  // Opening the settings must not ask for an exit, so the 0 below can only come from the quit
  // item.
  EXPECT_FALSE(shell.exit_code());
  tray.choose("quit");
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST(BuildTray, TheTraysErrorIsReturned) {
  FakeShell shell;
  FakeImageDecoder decoder;
  FakeTray tray;
  tray.fail_builds("no notification area");
  // Declared outside the lambda so that the error can be read once the capture has ended.
  Result<void, std::string> built;
  capture_output([&] { built = build_tray(shell, tray, decoder); });
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no notification area");
}

}  // namespace
}  // namespace tavrik
