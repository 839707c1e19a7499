#include "audio/warm_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <semaphore>

#include "support/fake_audio_input.h"
#include "support/fake_clock.h"
#include "support/manual_runtime.h"
#include "support/sync_point.h"

namespace tavrik {
namespace {

using platform::SampleFormat;
using testing::FakeAudioInput;
using testing::FakeClock;
using testing::FakeDeviceSpec;
using namespace std::chrono_literals;

FakeDeviceSpec device(std::string name) {
  FakeDeviceSpec spec;
  spec.name = std::move(name);
  spec.config = platform::StreamConfig{48000, 2, SampleFormat::F32};
  return spec;
}

std::string fmt_device_line(const std::string& name) {
  return "Warm capture device: " + name + " (48000 Hz, 2 ch)";
}

class WarmCaptureTest : public ::testing::Test {
 protected:
  // Every look at the stop flag (a 100 ms pause on the clock) is announced: a sync point for "the
  // stream is open and the thread runs its loop".
  WarmCaptureTest() {
    clock_.set_on_sleep([looks = looks_](std::chrono::milliseconds) { looks->release(); });
  }

  WarmCaptureHandle start(std::string microphone_id) {
    forget_looks();
    return start_warm_capture(runtime_, *input_, clock_, std::move(microphone_id));
  }
  // Waits until the thread runs its loop with the stream open, a look after the last forget.
  void wait_for_loop() { testing::wait_at(*looks_, "the warm capture's loop"); }
  void forget_looks() {
    while (looks_->try_acquire()) {
    }
  }

  // Starts, waits for the stream (or for the thread's end), stops; answers everything printed.
  std::string start_and_stop(std::string microphone_id, bool expect_stream) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    WarmCaptureHandle handle = start(std::move(microphone_id));
    if (expect_stream) {
      wait_for_loop();
      EXPECT_TRUE(input_->latest_stream()->playing());
    } else {
      EXPECT_EQ(runtime_.wait_for_threads(), 1u);
    }
    std::move(handle).stop();
    std::string out = ::testing::internal::GetCapturedStdout();
    return out + ::testing::internal::GetCapturedStderr();
  }

  // Fresh doubles for one row of a table; the previous row's thread has ended.
  void reset_input() {
    EXPECT_EQ(runtime_.wait_for_threads(), 1u);
    input_ = std::make_unique<FakeAudioInput>();
  }

  std::unique_ptr<FakeAudioInput> input_ = std::make_unique<FakeAudioInput>();
  FakeClock clock_;
  std::shared_ptr<std::counting_semaphore<>> looks_ =
      std::make_shared<std::counting_semaphore<>>(0);
  testing::ManualRuntime runtime_;
};

TEST_F(WarmCaptureTest, OpensTheChosenOrDefaultDeviceUntilStopped) {
  struct Case {
    const char* microphone_id;
    const char* opened;
    bool not_found_line;
  };
  const Case cases[] = {{"", "default", false}, {"usb", "usb", false}, {"gone", "default", true}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.microphone_id);
    if (!std::exchange(first, false)) reset_input();
    input_->set_devices({device("default"), device("usb")});
    input_->set_default_sequence({"default"});

    const std::string out = start_and_stop(c.microphone_id, true);

    EXPECT_EQ(input_->stream_devices(), std::vector<std::string>{c.opened});
    EXPECT_EQ(input_->open_streams(), 0);  // stop waited for the close
    // The device's own format, in long blocks.
    const platform::StreamConfig asked = input_->latest_stream()->config();
    EXPECT_EQ(asked.sample_rate, 48000u);
    EXPECT_EQ(asked.channels, 2u);
    EXPECT_EQ(asked.block_ms, kWarmCaptureBlockMs);
    EXPECT_NE(out.find("Starting warm audio capture..."), std::string::npos);
    EXPECT_NE(out.find(fmt_device_line(c.opened)), std::string::npos) << out;
    EXPECT_NE(out.find("Warm capture active! Stream startup: "), std::string::npos);
    EXPECT_NE(out.find("Warm capture stopped"), std::string::npos);
    const std::string line =
        std::string("Warm capture: Microphone '") + c.microphone_id + "' not found, using default";
    EXPECT_EQ(out.find(line) != std::string::npos, c.not_found_line) << out;
  }
}

TEST_F(WarmCaptureTest, OpeningFailuresEndTheThreadWithTheirLine) {
  struct Case {
    const char* what;
    std::function<void(FakeDeviceSpec&)> spoil;
    const char* line;
  };
  const Case cases[] = {
      {"no config", [](FakeDeviceSpec& d) { d.config = std::unexpected(std::string("gone")); },
       "Warm capture: Failed to get default input config: gone"},
      {"I32",
       [](FakeDeviceSpec& d) {
         d.config = platform::StreamConfig{48000, 1, SampleFormat::I32};
       },
       "Warm capture: Unsupported sample format"},
      {"build", [](FakeDeviceSpec& d) { d.build_error = "denied"; },
       "Warm capture: Failed to build stream: denied"},
      {"play", [](FakeDeviceSpec& d) { d.play_error = "busy"; },
       "Warm capture: Failed to play stream: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    input_ = std::make_unique<FakeAudioInput>();
    FakeDeviceSpec d = device("mic");
    c.spoil(d);
    input_->set_devices({d});
    input_->set_default_sequence({"mic"});

    const std::string out = start_and_stop("", false);

    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find("Warm capture active!"), std::string::npos);
    EXPECT_EQ(input_->open_streams(), 0);
  }
}

TEST_F(WarmCaptureTest, NoDeviceEndsAtOnceAndStopReturns) {
  const std::string out = start_and_stop("", false);
  EXPECT_NE(out.find("Warm capture: No input device available"), std::string::npos);
  EXPECT_TRUE(input_->streams().empty());
}

TEST_F(WarmCaptureTest, StreamErrorIsOnlyReported) {
  input_->set_devices({device("mic")});
  input_->set_default_sequence({"mic"});
  ::testing::internal::CaptureStderr();
  WarmCaptureHandle handle = start("");
  wait_for_loop();
  input_->latest_stream()->fail("unplugged");
  forget_looks();
  wait_for_loop();  // a look after the failure: the thread goes on
  forget_looks();
  wait_for_loop();
  EXPECT_EQ(input_->open_streams(), 1);  // not closed, not reopened
  EXPECT_EQ(input_->streams().size(), 1u);
  std::move(handle).stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warm capture stream error: unplugged"), std::string::npos);
}

// Turning warm capture off must not hang the caller on a device that is slow to open; the thread
// then closes the device by itself once it is open. (A stop that waited here would never return:
// the device opens only after it.)
TEST_F(WarmCaptureTest, StopDuringASlowOpenDoesNotWait) {
  auto opening = std::make_shared<std::binary_semaphore>(0);
  auto opened = std::make_shared<std::binary_semaphore>(0);
  FakeDeviceSpec slow = device("mic");
  slow.on_play = [opening, opened](testing::FakeStreamCore&) {
    opening->release();
    testing::wait_at(*opened, "the test letting the stream open");
  };
  input_->set_devices({slow});
  input_->set_default_sequence({"mic"});

  ::testing::internal::CaptureStdout();
  WarmCaptureHandle handle = start("");
  ASSERT_TRUE(testing::wait_at(*opening, "the stream opening"));
  std::move(handle).stop();
  opened->release();
  EXPECT_EQ(runtime_.wait_for_threads(), 1u);
  EXPECT_EQ(input_->open_streams(), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The thread finishes opening, sees the flag without sleeping, and closes.
  const auto active = out.find("Warm capture active!");
  const auto stopped = out.find("Warm capture stopped");
  ASSERT_NE(active, std::string::npos) << out;
  ASSERT_NE(stopped, std::string::npos) << out;
  EXPECT_LT(active, stopped);
}

TEST_F(WarmCaptureTest, SwitchingMicrophoneStopsTheOldOneFirst) {
  input_->set_devices({device("a"), device("b")});
  input_->set_default_sequence({"a"});
  ::testing::internal::CaptureStdout();
  WarmCaptureHandle handle = start("a");
  wait_for_loop();
  std::move(handle).stop();
  EXPECT_EQ(input_->open_streams(), 0) << "stop waits for the close";
  handle = start("b");
  wait_for_loop();
  std::move(handle).stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const auto first_stop = out.find("Warm capture stopped");
  const auto second_start = out.find("Starting warm audio capture...", 1);
  ASSERT_NE(first_stop, std::string::npos);
  ASSERT_NE(second_start, std::string::npos);
  EXPECT_LT(first_stop, second_start);
  EXPECT_EQ(input_->stream_devices(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(input_->open_streams(), 0);
}

TEST_F(WarmCaptureTest, DroppingAHandleLetsTheThreadEndAlone) {
  input_->set_devices({device("mic")});
  input_->set_default_sequence({"mic"});
  ::testing::internal::CaptureStdout();
  {
    WarmCaptureHandle handle = start("");
    wait_for_loop();
  }
  EXPECT_EQ(runtime_.wait_for_threads(), 1u);
  EXPECT_EQ(input_->open_streams(), 0);
  ::testing::internal::GetCapturedStdout();
}

// At exit the runtime asks its threads to stop: a warm capture whose handle is still held ends.
TEST_F(WarmCaptureTest, TheRuntimeStopsItAtExit) {
  input_->set_devices({device("mic")});
  input_->set_default_sequence({"mic"});
  ::testing::internal::CaptureStdout();
  std::optional<WarmCaptureHandle> held;
  {
    testing::ManualRuntime exiting;
    forget_looks();
    held.emplace(start_warm_capture(exiting, *input_, clock_, ""));
    wait_for_loop();
  }  // the runtime goes: stop requested, thread joined
  EXPECT_EQ(input_->open_streams(), 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Warm capture stopped"),
            std::string::npos);
}

}  // namespace
}  // namespace tavrik
