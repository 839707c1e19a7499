/*
 * Checks where the dictation overlay is put and how it is kept on top. The first tests work on
 * plain numbers: a position near the pointer, the fixed placements, and the conversion between
 * toolkit and physical pixels. The fixture tests then go through an `App` built on fakes and read
 * the outcome from the fake shell's window records. Positions and monitor rectangles are physical
 * pixels, while the overlay's size, margins and offsets are toolkit pixels, multiplied by the
 * monitor's scale.
 */
#include "core/overlay_placement.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "app/app.h"
#include "app/app_commands.h"
#include "app/command_table.h"
#include "app/recording_commands.h"
#include "core/app_state.h"
#include "dictation/history.h"
#include "platform/pixels.h"
#include "support/call_probe.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/test_components.h"

namespace tavrik::testing {
namespace {

using namespace std::chrono_literals;
using platform::MonitorInfo;
using platform::PhysicalPoint;
using platform::PhysicalRect;

TEST(NearCursorPosition, ClampsInsideTheWorkArea) {
  // Unclamped, the overlay is centred below the pointer: x = 1000 - 220 / 2 = 890, y = 500 + 30 =
  // 530. It then stays 60 inside the work area: at the right edge x = 1920 - 220 - 60 = 1640, and
  // at the bottom with height 80, y = 1040 - 80 - 60 = 900.
  struct Case {
    const char* name;
    PhysicalPoint cursor;
    PhysicalRect area;
    // In toolkit pixels, as the scale 2 rows show: for height 60, y = 2100 - 2 * 60 - 2 * 60 =
    // 1860.
    std::uint32_t height;
    PhysicalPoint expected;
    std::int32_t scale = 1;
  };
  const PhysicalRect hd{0, 0, 1920, 1040};
  const PhysicalRect right_of_primary{1920, 0, 3840, 1040};
  const PhysicalRect uhd{0, 0, 3840, 2100};
  // In the tiny area the right limit, 300 - 220 - 60 = 20, lies below the left one of 60, so the
  // order of the two clamps decides. In the saturating row, the pointer's x minus 110 would
  // overflow a 32-bit integer.
  const Case cases[] = {
      {"unclamped", {1000, 500}, hd, 80, {890, 530}},
      {"top-left corner", {0, 0}, hd, 80, {60, 60}},
      {"right edge", {1915, 500}, hd, 80, {1640, 530}},
      {"bottom, h 60", {800, 1035}, hd, 60, {690, 920}},
      {"bottom, h 80", {800, 1035}, hd, 80, {690, 900}},
      {"second monitor's corner", {1920, 0}, right_of_primary, 80, {1980, 60}},
      {"monitor left of the origin", {-1900, 10}, {-1920, 0, 0, 1080}, 80, {-1860, 60}},
      // Too small for both margins: the right and bottom limits win.
      {"tiny work area", {50, 50}, {0, 0, 300, 150}, 80, {20, 10}},
      {"saturates",
       {std::numeric_limits<std::int32_t>::min(), 0},
       {std::numeric_limits<std::int32_t>::min(), 0, 0, 1000},
       80,
       {std::numeric_limits<std::int32_t>::min() + 60, 60}},
      // At scale 2 the overlay and every distance are twice as many physical pixels.
      {"scale 2, unclamped", {2000, 1000}, uhd, 80, {1780, 1060}, 2},
      {"scale 2, top-left corner", {0, 0}, uhd, 80, {120, 120}, 2},
      {"scale 2, right edge", {3835, 1000}, uhd, 80, {3280, 1060}, 2},
      {"scale 2, bottom, h 60", {1600, 2095}, uhd, 60, {1380, 1860}, 2},
      {"scale 2, bottom, h 80", {1600, 2095}, uhd, 80, {1380, 1820}, 2},
      {"a bogus scale counts as 1", {1000, 500}, hd, 80, {890, 530}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(near_cursor_position(c.cursor, c.area, c.height, c.scale), c.expected);
  }
}

MonitorInfo monitor(PhysicalRect bounds, std::int32_t scale = 1) {
  return {.bounds = bounds, .work_area = bounds, .scale = scale};
}

TEST(OverlayPositionFor, FixedPlacementsOfStartAndReposition) {
  struct Case {
    // Matched exactly: "Left", the empty string and unknown names are centred, as is "cursor"
    // without a point.
    std::string_view position;
    MonitorInfo monitor;
    std::int32_t bottom_offset;
    // Used for "cursor" alone, and then taken as it is, with no clamping: {7, 8} stays {7, 8}.
    std::optional<PhysicalPoint> cursor;
    PhysicalPoint expected;
  };
  const MonitorInfo hd = monitor({0, 0, 1920, 1080});
  const MonitorInfo uhd_at_2 = monitor({0, 0, 3840, 2160}, 2);
  // The offsets run from the bottom of the monitor to the overlay's top edge: 1080 - 140 = 940 at
  // the start and 1080 - 120 = 960 on reposition. The centre is (1920 - 220) / 2 = 850; at width
  // 101, (101 - 220) / 2 = -59.5 becomes -59.
  const Case cases[] = {
      {"left", hd, kStartBottomOffset, {}, {60, 940}},
      {"right", hd, kStartBottomOffset, {}, {1640, 940}},
      {"center", hd, kStartBottomOffset, {}, {850, 940}},
      {"left", hd, kRepositionBottomOffset, {}, {60, 960}},
      {"right", hd, kRepositionBottomOffset, {}, {1640, 960}},
      {"anything", hd, kRepositionBottomOffset, {}, {850, 960}},
      {"Left", hd, kRepositionBottomOffset, {}, {850, 960}},
      {"", hd, kRepositionBottomOffset, {}, {850, 960}},
      {"cursor", hd, kRepositionBottomOffset, PhysicalPoint{7, 8}, {7, 8}},
      {"cursor", hd, kRepositionBottomOffset, {}, {850, 960}},
      {"center", hd, kStartBottomOffset, PhysicalPoint{7, 8}, {850, 940}},
      // Odd width: truncated; narrower than the overlay: truncated toward zero.
      {"center", monitor({0, 0, 1921, 1080}), kStartBottomOffset, {}, {850, 940}},
      {"center", monitor({0, 0, 101, 100}), kStartBottomOffset, {}, {-59, -40}},
      // A 4K panel at scale 2: 3840 x 2160 physical pixels, the overlay 440 x 160 of them.
      {"left", uhd_at_2, kStartBottomOffset, {}, {120, 1880}},
      {"right", uhd_at_2, kStartBottomOffset, {}, {3280, 1880}},
      {"center", uhd_at_2, kStartBottomOffset, {}, {1700, 1880}},
      {"right", uhd_at_2, kRepositionBottomOffset, {}, {3280, 1920}},
      // A monitor away from the origin: placed on it, not on the primary.
      {"left", monitor({1920, 200, 3200, 1224}), kRepositionBottomOffset, {}, {1980, 1104}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.position));
    EXPECT_EQ(overlay_position_for(c.position, c.monitor, c.bottom_offset, c.cursor), c.expected);
  }
}

TEST(OverlayPositionFor, TheOverlayLooksTheSameAtEveryScale) {
  // The window is 220 x 80 toolkit pixels whatever the scale: at scale 2 mixing the two units
  // put it 20 px below the screen, 110 px off centre and, on the right, 160 px past the edge.
  for (std::int32_t scale : {1, 2, 3}) {
    // The panel grows with the scale, so it measures 1280 x 720 toolkit pixels each time and only
    // the unit changes.
    const MonitorInfo screen = monitor({0, 0, 1280 * scale, 720 * scale}, scale);
    const std::int32_t width = kOverlayWidth * scale;
    const std::int32_t height = kOverlayHeight * scale;
    for (std::string_view position : {"left", "center", "right"}) {
      SCOPED_TRACE(::testing::Message() << position << " at scale " << scale);
      const PhysicalPoint at =
          overlay_position_for(position, screen, kStartBottomOffset, std::nullopt);
      // In toolkit pixels the same place at every scale, 60 above the bottom...
      EXPECT_EQ(screen.bounds.bottom - (at.y + height), kOverlayMargin * scale);
      if (position == "left") {
        EXPECT_EQ(at.x, kOverlayMargin * scale);
      }
      if (position == "right") {
        EXPECT_EQ(screen.bounds.right - (at.x + width), kOverlayMargin * scale);
      }
      // ...and centred on the screen.
      if (position == "center") {
        EXPECT_EQ(at.x + width / 2, screen.bounds.width() / 2);
      }
    }
  }
}

// C++ integer division truncates, so a plain -3 / 2 would give -1 where the unscale check at the
// end wants -2.
TEST(OverlayPlacementScale, ConvertsBetweenToolkitAndPhysicalPixels) {
  struct Case {
    PhysicalPoint logical;
    std::int32_t scale;
    PhysicalPoint physical;
  };
  const Case cases[] = {
      {{100, 50}, 1, {100, 50}},
      {{100, 50}, 2, {200, 100}},
      {{-960, 3}, 2, {-1920, 6}},
      {{5, 5}, 0, {5, 5}},  // a bogus scale counts as 1
  };
  // Each row is checked in both directions, so its physical values must be whole multiples of the
  // scale.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::scale_point(c.logical, c.scale), c.physical);
    EXPECT_EQ(platform::unscale_point(c.physical, c.scale), c.logical);
  }
  // Odd physical values round toward minus infinity, also left of the origin.
  EXPECT_EQ(platform::unscale_point({3, -3}, 2), (PhysicalPoint{1, -2}));
  EXPECT_EQ(platform::scale_rect({0, 0, 1920, 1080}, 2), (PhysicalRect{0, 0, 3840, 2160}));
}

// Members initialise in the order written, and later ones need earlier ones: `shell` refers into
// `fakes`, `components` is built from `fakes`, `runtime` and `dir`, and `app` from `fakes`,
// `runtime`, `state` and `components`. Keep that order when adding a member.
class OverlayShellTest : public ::testing::Test {
 protected:
  CommandResult reposition(Json position) {
    CommandCall call = probe.call("reposition_overlay", Json{{"position", position}}, "overlay");
    return reposition_overlay(app, call);
  }

  testing::FakeServices fakes;
  FakeShell& shell = fakes.shell;
  ManualRuntime runtime;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(AppConfig{});
  testing::TempAppDir dir;
  testing::TestComponents components{fakes, runtime, dir};
  App app{{fakes.record, runtime, state}, components};
  CallProbe probe;
};

TEST_F(OverlayShellTest, CursorPlacementReadsPointerAndItsMonitor) {
  shell.set_monitors(
      {{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}},
       {.bounds = {1920, 0, 4480, 1440}, .work_area = {1920, 32, 4480, 1440}, .scale = 2}});
  // x = 3000 - 2 * 110 = 2780. y would be 40 + 2 * 30 = 100, but the work area starts at 32, so
  // the limit 32 + 2 * 60 = 152 wins.
  shell.set_cursor(PhysicalPoint{3000, 40});
  // The pointer's monitor is at scale 2: twice the distances.
  EXPECT_EQ(overlay_position_near_cursor(shell, 60), (PhysicalPoint{2780, 152}));
  shell.set_cursor(PhysicalPoint{1000, 500});
  EXPECT_EQ(overlay_position_near_cursor(shell, 60), (PhysicalPoint{890, 530}));
  // Without a pointer, or without a monitor to place it on, there is no position at all; this
  // function does not fall back to the centre itself.
  shell.set_cursor(std::nullopt);
  EXPECT_EQ(overlay_position_near_cursor(shell, 60), std::nullopt);
  shell.set_cursor(PhysicalPoint{10, 10});
  shell.set_monitors({});
  EXPECT_EQ(overlay_position_near_cursor(shell, 60), std::nullopt);
}

TEST_F(OverlayShellTest, RepositionMovesWithoutShowing) {
  struct Case {
    const char* position;
    std::optional<PhysicalPoint> cursor;
    PhysicalPoint expected;
  };
  // The row with a pointer gives the same {690, 920} as the "bottom, h 60" case above, so the
  // command clamps before it moves the window.
  const Case cases[] = {
      {"left", {}, {60, 960}},
      {"right", {}, {1640, 960}},
      {"center", {}, {850, 960}},
      {"Left", {}, {850, 960}},
      {"cursor", PhysicalPoint{800, 1035}, {690, 920}},
      {"cursor", {}, {850, 960}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    shell.set_cursor(c.cursor);
    shell.clear_records();
    auto answer = reposition(c.position);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(shell.window_position("overlay"), c.expected);
    // One move and nothing else: repositioning must neither show the window nor raise it.
    EXPECT_EQ(shell.window_calls(), (std::vector<WindowCall>{{"move", "overlay"}}));
    EXPECT_FALSE(shell.is_visible("overlay"));
  }
}

TEST_F(OverlayShellTest, RepositionWithoutWindowOrMonitorAnswersNull) {
  // First the window exists without a monitor, then both are gone. The command still succeeds with
  // null and moves nothing.
  shell.set_monitors({});
  EXPECT_EQ(reposition("left"), CommandResult(Json(nullptr)));
  shell.remove_window("overlay");
  EXPECT_EQ(reposition("left"), CommandResult(Json(nullptr)));
  EXPECT_TRUE(shell.window_calls().empty());
}

TEST_F(OverlayShellTest, RepositionIsServedSynchronouslyAndChecksItsArgument) {
  const CommandSpec* spec = find_command("reposition_overlay");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->kind, CommandKind::Sync);
  // A true return does not mean success here: the missing argument is reported through the probe's
  // one answer.
  ASSERT_TRUE(invoke_handler(app, probe.call("reposition_overlay", Json::object(), "overlay")));
  ASSERT_EQ(probe.count(), 1u);
  EXPECT_EQ(probe.only(), std::unexpected(std::string(
                              "invalid args `position` for command `reposition_overlay`: command "
                              "reposition_overlay missing required key position")));
  EXPECT_FALSE(reposition(Json(3)));
  EXPECT_TRUE(shell.window_calls().empty());
}

TEST_F(OverlayShellTest, KeepOnTopRaisesUntilIdle) {
  state->phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));
  // The test sets the running flag itself; further down, the task is expected to clear it once the
  // phase is Idle.
  state->keep_on_top_running.store(true);
  keep_overlay_on_top(app);
  // The first raise is due at 50 ms, so at 49 ms there is none. The three raises seen by 450 ms
  // fit ticks at 50, 250 and 450.
  runtime.advance(49ms);
  shell.run_posted();
  EXPECT_TRUE(shell.window_calls().empty());
  runtime.advance(1ms);
  runtime.advance(400ms);
  shell.run_posted();
  EXPECT_EQ(shell.window_calls(),
            (std::vector<WindowCall>{
                {"topmost", "overlay"}, {"topmost", "overlay"}, {"topmost", "overlay"}}));
  // Done still counts as a dictation under way.
  state->phase.store(static_cast<std::uint8_t>(RecordingPhase::Done));
  runtime.advance(200ms);
  EXPECT_TRUE(state->keep_on_top_running.load());
  state->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));
  runtime.advance(200ms);
  // The cleared flag and the absence of timers together show that the task has ended, not just
  // skipped a turn.
  EXPECT_FALSE(state->keep_on_top_running.load());
  EXPECT_EQ(runtime.timer_count(), 0u);

  // Without the window the task goes on quietly.
  shell.remove_window("overlay");
  shell.clear_records();
  state->phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));
  keep_overlay_on_top(app);
  // Long enough for the first tick at 50 ms to come and find no window.
  runtime.advance(300ms);
  shell.run_posted();
  EXPECT_TRUE(shell.window_calls().empty());
}

}  // namespace
}  // namespace tavrik::testing
