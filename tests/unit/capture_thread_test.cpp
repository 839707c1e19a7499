#include "audio/capture_thread.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/audio_backends.h"
#include "support/fake_audio_input.h"
#include "support/fake_shell.h"

namespace tavrik {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;
using testing::FakeAudioInput;
using testing::FakeDeviceSpec;
using testing::FakeShell;
using namespace std::chrono_literals;

constexpr std::uint64_t kGeneration = 7;

FakeDeviceSpec responsive(std::string name, StreamConfig config = {16000, 1, SampleFormat::F32}) {
  FakeDeviceSpec spec;
  spec.name = std::move(name);
  spec.config = config;
  spec.on_play = testing::deliver_empty_block;
  return spec;
}

RecordingPhase phase_of(const AppState& state) {
  return static_cast<RecordingPhase>(state.phase.load());
}

class CaptureThreadTest : public ::testing::Test {
 protected:
  CaptureThreadTest() {
    input_ = std::make_shared<FakeAudioInput>();
    install_audio_input(input_);
    state_ = std::make_shared<AppState>(AppConfig{}, History{});
    state_->recording_generation.store(kGeneration);
    state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));
  }
  ~CaptureThreadTest() override { install_audio_input(nullptr); }

  CaptureRequest request(std::string microphone_id = "") {
    CaptureRequest r;
    r.app = AppHandle{&shell_, nullptr, state_};
    r.session_slot = state_->session_slot;
    r.microphone_id = std::move(microphone_id);
    r.generation = kGeneration;
    r.spawn_error_reset = [this](const AppHandle&) { ++resets_; };
    return r;
  }

  // Runs the capture on its own thread until the stream is up, as do_start_recording does.
  std::thread start_running(std::string microphone_id = "") {
    std::thread t(run_capture_thread, request(std::move(microphone_id)));
    for (int i = 0; i < 400 && input_->open_streams() == 0; ++i) std::this_thread::sleep_for(5ms);
    return t;
  }

  std::vector<std::string> errors() const { return shell_.payloads("recording-error"); }

  std::shared_ptr<FakeAudioInput> input_;
  std::shared_ptr<AppState> state_;
  FakeShell shell_;
  std::atomic<int> resets_{0};
};

// Failures that end the capture before a stream runs: code, reset thread, and how many streams
// were built.
TEST_F(CaptureThreadTest, FailuresReportTheirCodeOnce) {
  struct Case {
    const char* what;
    std::function<void(FakeAudioInput&)> setup;
    const char* code;
    bool reset;
    std::size_t streams_built;
    const char* stderr_line;
  };
  auto with_default = [](FakeDeviceSpec spec) {
    return [spec](FakeAudioInput& in) {
      in.set_devices({spec});
      in.set_default_sequence({spec.name});
    };
  };
  FakeDeviceSpec f64 = responsive("mic", {48000, 2, SampleFormat::F64});
  FakeDeviceSpec zero_rate = responsive("mic", {0, 1, SampleFormat::F32});
  FakeDeviceSpec zero_channels = responsive("mic", {48000, 0, SampleFormat::I16});
  FakeDeviceSpec build_fails = responsive("mic");
  build_fails.build_error = "refused";
  FakeDeviceSpec play_fails = responsive("mic");
  play_fails.play_error = "busy";
  FakeDeviceSpec silent = responsive("mic");
  silent.on_play = nullptr;
  FakeDeviceSpec no_config = responsive("mic");
  no_config.config = std::unexpected(std::string("gone"));

  const Case cases[] = {
      {"no device at all", [](FakeAudioInput&) {}, "mic_not_found", false, 0, ""},
      {"device without config after a missing one",
       [no_config](FakeAudioInput& in) {
         in.set_devices({no_config});
         in.set_default_sequence({std::nullopt, "mic"});
       },
       "mic_config_error", false, 0, ""},
      {"F64 format", with_default(f64), "audio_format_unsupported", true, 0,
       "Unsupported sample format: F64"},
      {"0 Hz", with_default(zero_rate), "audio_format_unsupported", true, 0, ""},
      {"0 channels", with_default(zero_channels), "audio_format_unsupported", true, 0, ""},
      {"build fails", with_default(build_fails), "mic_access_denied", true, 0,
       "Failed to build input stream: refused"},
      {"start fails", with_default(play_fails), "mic_start_failed", true, 1,
       "Failed to play audio stream: busy"},
      {"never delivers", with_default(silent), "mic_unresponsive", false, 3, ""},
      {"server refuses",
       [](FakeAudioInput& in) {
         in.set_default_error(platform::DeviceLookupError{
             platform::DeviceLookupFailure::AccessDenied, "Access denied"});
       },
       "mic_access_denied", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    input_ = std::make_shared<FakeAudioInput>();
    install_audio_input(input_);
    shell_.clear_records();
    resets_ = 0;
    state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));
    c.setup(*input_);

    ::testing::internal::CaptureStderr();
    run_capture_thread(request());
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(errors(), std::vector<std::string>{fmt::format("\"{}\"", c.code)});
    EXPECT_EQ(phase_of(*state_), RecordingPhase::Error);
    EXPECT_EQ(resets_.load(), c.reset ? 1 : 0);
    EXPECT_EQ(input_->streams().size(), c.streams_built);
    EXPECT_EQ(input_->open_streams(), 0);
    EXPECT_NE(err.find(c.stderr_line), std::string::npos) << err;
  }
}

TEST_F(CaptureThreadTest, NoDeviceTriesThreeTimesAboutThreeHundredMillisecondsApart) {
  const auto t0 = std::chrono::steady_clock::now();
  run_capture_thread(request());
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(input_->default_lookups(), 3);
  EXPECT_GE(elapsed, 600ms);
}

TEST_F(CaptureThreadTest, DeviceChoiceByName) {
  struct Case {
    const char* microphone_id;
    const char* expected_device;
    bool not_found_line;
  };
  const Case cases[] = {
      {"", "default-mic", false},
      {"usb-mic", "usb-mic", false},
      {"unplugged", "default-mic", true},
      {"USB-MIC", "default-mic", true},  // names match byte for byte
  };
  FakeDeviceSpec unreadable = responsive("usb-mic");
  unreadable.name_fails = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.microphone_id);
    input_ = std::make_shared<FakeAudioInput>();
    install_audio_input(input_);
    // A device whose name cannot be read never matches, even one listed first.
    input_->set_devices({unreadable, responsive("default-mic"), responsive("usb-mic")});
    input_->set_default_sequence({"default-mic"});
    state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));

    ::testing::internal::CaptureStderr();
    std::thread t = start_running(c.microphone_id);
    state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));
    t.join();
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(input_->stream_devices().size(), 1u);
    EXPECT_EQ(input_->stream_devices()[0], c.expected_device);
    const std::string line =
        fmt::format("Microphone '{}' not found, using default", c.microphone_id);
    EXPECT_EQ(err.find(line) != std::string::npos, c.not_found_line) << err;
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(CaptureThreadTest, EndedRecordingStillConfirmsThenClosesTheStream) {
  input_->set_devices({responsive("mic")});
  input_->set_default_sequence({"mic"});
  // Cancelled before the first block: the stream is started, seen running, then closed at once.
  state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));
  run_capture_thread(request());
  ASSERT_EQ(input_->streams().size(), 1u);
  EXPECT_TRUE(input_->streams()[0]->playing());
  EXPECT_EQ(input_->open_streams(), 0);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(phase_of(*state_), RecordingPhase::Idle);
}

TEST_F(CaptureThreadTest, CaptureRunsThroughStoppingAndClosesAfterwards) {
  input_->set_devices({responsive("mic")});
  input_->set_default_sequence({"mic"});
  std::thread t = start_running();
  state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Stopping));
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(input_->open_streams(), 1);
  state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Processing));
  t.join();
  EXPECT_EQ(input_->open_streams(), 0);
  EXPECT_TRUE(errors().empty());
}

TEST_F(CaptureThreadTest, RepeatedStreamErrorsGiveOneEventAndOneReset) {
  input_->set_devices({responsive("mic")});
  input_->set_default_sequence({"mic"});
  std::thread t = start_running();
  auto stream = input_->latest_stream();
  ::testing::internal::CaptureStderr();
  stream->fail("device removed");
  stream->fail("device removed");
  t.join();  // the phase is Error now, so the thread closes the stream
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors(), std::vector<std::string>{"\"mic_disconnected\""});
  EXPECT_EQ(resets_.load(), 1);
  EXPECT_EQ(phase_of(*state_), RecordingPhase::Error);
  EXPECT_EQ(input_->open_streams(), 0);
  EXPECT_NE(err.find("Audio stream error: device removed"), std::string::npos);
}

TEST_F(CaptureThreadTest, AnEarlierRecordingNeitherErrorsNorFeedsTheNextOne) {
  input_->set_devices({responsive("mic")});
  input_->set_default_sequence({"mic"});
  std::thread t = start_running();
  auto old_stream = input_->latest_stream();

  // A new recording starts before the old capture thread looked at the phase again.
  state_->recording_generation.store(kGeneration + 1);
  auto body = [](AudioReceiver rx, SharedCounter, SharedCounter) {
    while (rx.recv().has_value()) {
    }
    return EncoderOutput{};
  };
  state_->session_slot->with([&](std::optional<RecordingSession>& slot) {
    slot.emplace(create_recording_session_with(false, kGeneration + 1, body));
  });

  std::vector<float> block(320, 0.25f);
  old_stream->deliver_f32(block);
  old_stream->fail("late error");
  t.join();

  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(phase_of(*state_), RecordingPhase::Recording);
  EXPECT_EQ(resets_.load(), 0);
  EXPECT_EQ(input_->open_streams(), 0);
  std::uint64_t sent = state_->session_slot->with(
      [](std::optional<RecordingSession>& slot) { return slot->samples_sent->load(); });
  EXPECT_EQ(sent, 0u);
  state_->session_slot->with([](std::optional<RecordingSession>& slot) { slot.reset(); });
}

TEST_F(CaptureThreadTest, BlocksOfEveryFormatReachTheCurrentSession) {
  struct Case {
    SampleFormat format;
    platform::InputBlock block;
  };
  static const std::vector<float> f32(320, 0.5f);
  static const std::vector<std::int16_t> i16(320, 16384);
  static const std::vector<std::uint16_t> u16(320, 49152);
  const Case cases[] = {
      {SampleFormat::F32, std::span<const float>(f32)},
      {SampleFormat::I16, std::span<const std::int16_t>(i16)},
      {SampleFormat::U16, std::span<const std::uint16_t>(u16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::sample_format_name(c.format));
    input_ = std::make_shared<FakeAudioInput>();
    install_audio_input(input_);
    input_->set_devices({responsive("mic", {16000, 1, c.format})});
    input_->set_default_sequence({"mic"});
    shell_.clear_records();
    state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));
    auto body = [](AudioReceiver rx, SharedCounter, SharedCounter) {
      while (rx.recv().has_value()) {
      }
      return EncoderOutput{};
    };
    state_->session_slot->with([&](std::optional<RecordingSession>& slot) {
      slot.emplace(create_recording_session_with(false, kGeneration, body));
    });
    std::thread t = start_running();
    auto stream = input_->latest_stream();
    for (int i = 0; i < 2; ++i) stream->deliver(c.block);  // with the empty first block: 3
    state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));
    t.join();

    std::uint64_t sent = state_->session_slot->with(
        [](std::optional<RecordingSession>& slot) { return slot->samples_sent->load(); });
    EXPECT_EQ(sent, 640u);
    // The third block of the stream carries the level: every sample is 0.5 after conversion.
    ASSERT_EQ(shell_.payloads("audio-level").size(), 1u);
    EXPECT_NEAR(std::stod(shell_.payloads("audio-level")[0]), 0.5, 1e-6);
    state_->session_slot->with([](std::optional<RecordingSession>& slot) { slot.reset(); });
  }
}

TEST(SampleConversion, SixteenBitExtremes) {
  struct Case {
    std::int32_t in;
    bool is_unsigned;
    float expected;
  };
  const Case cases[] = {
      {0, true, -1.0f},       {65535, true, 32767.0f / 32768.0f},  {32768, true, 0.0f},
      {-32768, false, -1.0f}, {32767, false, 32767.0f / 32768.0f}, {0, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<float> out;
    if (c.is_unsigned) {
      std::uint16_t v = static_cast<std::uint16_t>(c.in);
      convert_u16(std::span<const std::uint16_t>(&v, 1), out);
    } else {
      std::int16_t v = static_cast<std::int16_t>(c.in);
      convert_i16(std::span<const std::int16_t>(&v, 1), out);
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.expected);
  }
}

TEST(RecordingErrorEvent, CarriesTheCodeAsAJsonString) {
  FakeShell shell;
  auto state = std::make_shared<AppState>(AppConfig{}, History{});
  ASSERT_TRUE(emit_recording_error(AppHandle{&shell, nullptr, state}, "mic_not_found"));
  EXPECT_EQ(shell.payloads("recording-error"), std::vector<std::string>{"\"mic_not_found\""});
}

}  // namespace
}  // namespace tavrik
