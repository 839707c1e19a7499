#include "audio/warm_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "audio/audio_backends.h"
#include "support/eventually.h"
#include "support/fake_audio_input.h"

namespace tavrik {
namespace {

using platform::SampleFormat;
using testing::eventually;
using testing::FakeAudioInput;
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
  WarmCaptureTest() : input_(std::make_shared<FakeAudioInput>()) { install_audio_input(input_); }
  ~WarmCaptureTest() override { install_audio_input(nullptr); }

  // Starts, waits for the stream, stops; answers everything printed.
  std::string start_and_stop(std::string microphone_id, bool expect_stream) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    WarmCaptureHandle handle = start_warm_capture(std::move(microphone_id));
    if (expect_stream) {
      EXPECT_TRUE(eventually([&] { return input_->open_streams() == 1; }));
      EXPECT_TRUE(input_->latest_stream()->playing());
    } else {
      EXPECT_TRUE(eventually([&] { return !handle.opening(); }));
    }
    std::move(handle).stop();
    std::string out = ::testing::internal::GetCapturedStdout();
    return out + ::testing::internal::GetCapturedStderr();
  }

  std::shared_ptr<FakeAudioInput> input_;
};

TEST_F(WarmCaptureTest, OpensTheChosenOrDefaultDeviceUntilStopped) {
  struct Case {
    const char* microphone_id;
    const char* opened;
    bool not_found_line;
  };
  const Case cases[] = {{"", "default", false}, {"usb", "usb", false}, {"gone", "default", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.microphone_id);
    input_ = std::make_shared<FakeAudioInput>();
    install_audio_input(input_);
    input_->set_devices({device("default"), device("usb")});
    input_->set_default_sequence({"default"});

    const std::string out = start_and_stop(c.microphone_id, true);

    EXPECT_EQ(input_->stream_devices(), std::vector<std::string>{c.opened});
    EXPECT_EQ(input_->open_streams(), 0);  // stop waited for the close
    // The device's own format, in long blocks.
    const platform::StreamConfig asked = input_->latest_stream()->config();
    EXPECT_EQ(asked.sample_rate, 48000u);
    EXPECT_EQ(asked.channels, 2u);
    EXPECT_EQ(asked.block_ms, WARM_CAPTURE_BLOCK_MS);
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
    input_ = std::make_shared<FakeAudioInput>();
    install_audio_input(input_);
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
  WarmCaptureHandle handle = start_warm_capture("");
  ASSERT_TRUE(eventually([&] { return input_->open_streams() == 1; }));
  input_->latest_stream()->fail("unplugged");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(input_->open_streams(), 1);  // not closed, not reopened
  EXPECT_EQ(input_->streams().size(), 1u);
  std::move(handle).stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warm capture stream error: unplugged"), std::string::npos);
}

// Turning warm capture off must not hang the caller (the main thread) on a device that is slow to
// open; the thread then closes the device by itself once it is open.
TEST_F(WarmCaptureTest, StopDuringASlowOpenDoesNotWait) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FakeDeviceSpec slow = device("mic");
  slow.on_play = [released](testing::FakeStreamCore&) { released.wait_for(10s); };
  input_->set_devices({slow});
  input_->set_default_sequence({"mic"});

  ::testing::internal::CaptureStdout();
  WarmCaptureHandle handle = start_warm_capture("");
  ASSERT_TRUE(eventually([&] { return input_->streams().size() == 1; }));
  auto stopping = std::async(std::launch::async, [&] { std::move(handle).stop(); });
  const bool returned = stopping.wait_for(2s) == std::future_status::ready;
  release.set_value();
  stopping.wait();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(eventually([&] { return input_->open_streams() == 0; }));
  std::this_thread::sleep_for(20ms);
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
  WarmCaptureHandle handle = start_warm_capture("a");
  ASSERT_TRUE(eventually([&] { return input_->open_streams() == 1; }));
  std::move(handle).stop();
  handle = start_warm_capture("b");
  ASSERT_TRUE(eventually([&] { return input_->stream_devices().size() == 2; }));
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
    WarmCaptureHandle handle = start_warm_capture("");
    ASSERT_TRUE(eventually([&] { return input_->open_streams() == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return input_->open_streams() == 0; }));
  std::this_thread::sleep_for(20ms);
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace tavrik
