// What save_settings does beyond storing: the toggle hotkey and warm capture.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <semaphore>

#include "app/app_commands.h"
#include "app/settings_commands.h"
#include "infra/asio_runtime.h"
#include "support/app_fixture.h"
#include "support/call_probe.h"
#include "support/captured_output.h"
#include "support/sync_point.h"

namespace tavrik {
namespace {

using testing::CallProbe;
using testing::capture_output;
using testing::CapturedOutput;
using testing::FakeAudioInput;
using testing::FakeDeviceSpec;

FakeDeviceSpec device(std::string name) {
  FakeDeviceSpec spec;
  spec.name = std::move(name);
  return spec;
}

class SettingsApply : public testing::AppFixture {
 protected:
  SettingsApply() {
    input.set_devices({device("a"), device("b")});
    input.set_default_sequence({"a"});
    // A warm-capture thread looks at its stop flag on the clock: each look says it runs its loop
    // with the stream open.
    fakes.clock.set_on_sleep([looks = looks_](std::chrono::milliseconds) { looks->release(); });
  }
  ~SettingsApply() override { stop_warm_capture(); }

  // save_settings with `change` applied to the live record, run to its answer (the file write
  // and warm capture's changes on the runtime, the hotkey on the main loop); answers what it
  // printed meanwhile.
  CapturedOutput save(const std::function<void(AppConfig&)>& change,
                      CommandOutcome expected = std::string("null")) {
    AppConfig next = app.state->app_config.copy();
    change(next);
    CallProbe probe;
    CapturedOutput printed = capture_output([&] {
      EXPECT_TRUE(invoke_handler(
          app, probe.call("save_settings", {{"settings", app_config_to_json(next)}})));
      settle();
    });
    EXPECT_EQ(probe.only(), expected);
    return printed;
  }

  bool warm_running() {
    return components.warm_capture.with(
        [](const std::optional<WarmCaptureHandle>& slot) { return slot.has_value(); });
  }
  void wait_for_warm_loop() { testing::wait_at(*looks_, "the warm capture's loop"); }
  void forget_warm_looks() {
    while (looks_->try_acquire()) {
    }
  }
  // Stops the running warm capture, if any, and waits for its threads to end.
  void stop_warm_capture() {
    components.warm_capture.with([](std::optional<WarmCaptureHandle>& slot) {
      if (slot) std::move(*slot).stop();
      slot.reset();
    });
    runtime.wait_for_threads("warm-capture");
  }

  std::shared_ptr<std::counting_semaphore<>> looks_ =
      std::make_shared<std::counting_semaphore<>>(0);
};

const platform::Shortcut kF9{0, "F9"};

TEST_F(SettingsApply, ANewHotkeyTextIsRegisteredAndLoggedWhateverTheOutcome) {
  ASSERT_TRUE(hotkeys.register_hotkey("F9", [](auto&&...) {}));
  const platform::Shortcut ctrl_shift_a{platform::kModControl | platform::kModShift, "KeyA"};
  service.hold_elsewhere(platform::Shortcut{platform::kModAlt, "KeyQ"});

  struct Case {
    std::string hotkey;
    std::string out;
    std::string err;
    std::vector<platform::Shortcut> registered_after;
  };
  const Case cases[] = {
      // Unchanged text: nothing registered, nothing printed.
      {"F9", "", "", {kF9}},
      // A change of case counts; the refused text leaves the old hotkey in place.
      {"f9", "", "Failed to update hotkey: Invalid hotkey: f9\n", {kF9}},
      {"Ctrl+Shift+A", "Updated hotkey: f9 -> Ctrl+Shift+A\n", "", {ctrl_shift_a}},
      {" ctrl + shift + A ",
       "Updated hotkey: Ctrl+Shift+A ->  ctrl + shift + A \n",
       "",
       {ctrl_shift_a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hotkey);
    const CapturedOutput printed = save([&](AppConfig& s) { s.hotkey = c.hotkey; });
    EXPECT_EQ(printed.out, c.out);
    EXPECT_EQ(printed.err, c.err);
    EXPECT_EQ(service.registered(), c.registered_after);
    EXPECT_EQ(app.state->app_config.copy().hotkey, c.hotkey);
  }

  // Another program holds it: the old hotkey is gone, the text is stored, the answer is null.
  const CapturedOutput held = save([](AppConfig& s) { s.hotkey = "Alt+Q"; });
  EXPECT_EQ(held.out, "");
  EXPECT_TRUE(held.err.starts_with("Failed to update hotkey: Failed to register hotkey: "))
      << held.err;
  EXPECT_TRUE(service.registered().empty());
  EXPECT_EQ(app.state->app_config.copy().hotkey, "Alt+Q");
}

// A desktop that asks the user asks for a new cancel hotkey while the settings are open, not
// during the next recording; the same text again asks nothing.
TEST_F(SettingsApply, ANewCancelHotkeyIsAskedForAhead) {
  ASSERT_TRUE(hotkeys.register_hotkey("F9", [](auto&&...) {}));
  save([](AppConfig& s) { s.cancel_hotkey = "Ctrl+Q"; });
  save([](AppConfig& s) { s.cancel_hotkey = "Ctrl+Q"; });
  using Asked = std::pair<platform::Shortcut, platform::ShortcutGroup>;
  EXPECT_EQ(
      service.asked_ahead(),
      (std::vector<Asked>{{{platform::kModControl, "KeyQ"}, platform::ShortcutGroup::Cancel}}));
  EXPECT_EQ(service.registered(), std::vector<platform::Shortcut>{kF9});
}

TEST_F(SettingsApply, AFailedWriteRegistersNothingAndLeavesWarmCaptureAlone) {
  ASSERT_TRUE(hotkeys.register_hotkey("F9", [](auto&&...) {}));
  // A folder in its place: the new file cannot replace it.
  std::filesystem::create_directories(dir.file("config.json") / "blocked");
  AppConfig next = app.state->app_config.copy();
  next.hotkey = "F10";
  next.warm_capture_enabled = true;
  ::testing::internal::CaptureStdout();
  CallProbe probe;
  invoke_handler(app, probe.call("save_settings", {{"settings", app_config_to_json(next)}}));
  settle();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(probe.only().has_value());
  EXPECT_TRUE(probe.only().error().starts_with("Failed to rename ")) << probe.only().error();
  EXPECT_EQ(service.registered(), std::vector<platform::Shortcut>{kF9});
  EXPECT_FALSE(warm_running());
  EXPECT_EQ(app.state->app_config.copy(), next);  // the new values are live all the same
}

TEST_F(SettingsApply, WarmCaptureFollowsTheFlagBeforeAndAfterTheSave) {
  struct Case {
    const char* name;
    bool was_on;
    std::string was_mic;
    bool now_on;
    std::string now_mic;
    std::string line;
    bool running_after;
    std::vector<std::string> opened;  // devices of every warm stream, in order
  };
  const Case cases[] = {
      {"off, off; only the device changes", false, "a", false, "b", "", false, {}},
      {"off, on",
       false,
       "",
       true,
       "b",
       "Warm capture enabled - starting continuous microphone capture\n",
       true,
       {"b"}},
      {"off, on with a new device: one start, no restart line",
       false,
       "a",
       true,
       "b",
       "Warm capture enabled - starting continuous microphone capture\n",
       true,
       {"b"}},
      {"on, off",
       true,
       "a",
       false,
       "a",
       "Warm capture disabled - stopping continuous microphone capture\n",
       false,
       {"a"}},
      {"on, off with a new device: only the stop line",
       true,
       "a",
       false,
       "b",
       "Warm capture disabled - stopping continuous microphone capture\n",
       false,
       {"a"}},
      {"on, on, same device", true, "a", true, "a", "", true, {"a"}},
      {"on, on, new device",
       true,
       "a",
       true,
       "b",
       "Microphone changed: 'a' -> 'b' - restarting warm capture\n",
       true,
       {"a", "b"}},
      {"on, on, back to the default device",
       true,
       "a",
       true,
       "",
       "Microphone changed: 'a' -> '' - restarting warm capture\n",
       true,
       {"a", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t streams_before = input.stream_devices().size();
    app.state->app_config.with([&](AppConfig& s) {
      s.warm_capture_enabled = c.was_on;
      s.microphone_id = c.was_mic;
    });
    if (c.was_on) {
      ::testing::internal::CaptureStdout();
      forget_warm_looks();
      components.warm_capture.with([&](std::optional<WarmCaptureHandle>& slot) {
        slot.emplace(start_warm_capture(runtime, input, fakes.clock, c.was_mic));
      });
      wait_for_warm_loop();
      ::testing::internal::GetCapturedStdout();
    }

    forget_warm_looks();
    const CapturedOutput printed = save([&](AppConfig& s) {
      s.warm_capture_enabled = c.now_on;
      s.microphone_id = c.now_mic;
    });
    // The new thread looks at its flag once its stream is open; looks of a stopped one may still
    // be counted, so each look checks again.
    while (c.running_after &&
           !(input.open_streams() == 1 &&
             input.stream_devices().size() == streams_before + c.opened.size())) {
      wait_for_warm_loop();
    }
    // Only our line: the warm-capture thread's own lines come and go on their own schedule.
    const bool ours_printed =
        c.line.empty() ? printed.out.find("Warm capture enabled -") == std::string::npos &&
                             printed.out.find("Warm capture disabled -") == std::string::npos &&
                             printed.out.find("Microphone changed") == std::string::npos
                       : printed.out.find(c.line) != std::string::npos;
    EXPECT_TRUE(ours_printed) << printed.out;
    EXPECT_EQ(warm_running(), c.running_after);
    const std::vector<std::string> devices = input.stream_devices();
    EXPECT_EQ(std::vector<std::string>(devices.begin() + streams_before, devices.end()), c.opened);
    // A stopped capture was waited for; at most the running one stays open.
    EXPECT_EQ(input.open_streams(), c.running_after ? 1 : 0);
    stop_warm_capture();
  }
}

// While the disk is stuck on config.json, the main loop goes on serving: the save's answer waits
// for the write, the main thread does not.
TEST_F(SettingsApply, TheMainLoopStaysResponsiveWhileASaveIsStuck) {
  // The runtime's blocking pool is real here: one thread, held inside the write.
  AsioRuntime disk(1, 1);
  App on_disk{{fakes.record, disk, app.state}, components};
  std::binary_semaphore stuck(0), unstuck(0);
  disk.spawn_blocking([&] {
    stuck.release();
    testing::wait_at(unstuck, "the test releasing the disk");
  });
  ASSERT_TRUE(testing::wait_at(stuck, "the disk worker holding the pool"));

  AppConfig next = app.state->app_config.copy();
  next.language = "de";
  CallProbe saving;
  ASSERT_TRUE(invoke_handler(
      on_disk, saving.call("save_settings", {{"settings", app_config_to_json(next)}})));
  // Everything else the page asks meanwhile is answered at once.
  CallProbe reading;
  ASSERT_TRUE(invoke_handler(on_disk, reading.call("get_settings")));
  EXPECT_EQ(reading.only(), app_config_to_json(next).dump());
  CallProbe listing;
  ASSERT_TRUE(invoke_handler(on_disk, listing.call("get_history")));
  EXPECT_EQ(listing.only(), "[]");
  EXPECT_EQ(saving.count(), 0u);
  EXPECT_FALSE(dir.exists("config.json"));

  unstuck.release();
  disk.shutdown();  // runs out the blocking pool: the write is done
  EXPECT_EQ(*parse_config(dir.read("config.json")), next);
  EXPECT_EQ(saving.count(), 0u) << "the answer comes from the main loop";
  shell.run_posted();
  EXPECT_EQ(saving.only(), "null");
}

}  // namespace
}  // namespace tavrik
