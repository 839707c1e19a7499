#include "audio/capture_thread.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <semaphore>
#include <thread>

#include "dictation/history.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/sync_point.h"

namespace tavrik {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;
using testing::FakeAudioInput;
using testing::FakeDeviceSpec;
using testing::FakeServices;
using testing::FakeShell;
using namespace std::chrono_literals;

constexpr std::uint64_t kGeneration = 7;

RecordingPhase phase_of(const AppState& state) {
  return static_cast<RecordingPhase>(state.phase.load());
}

class CaptureThreadTest : public ::testing::Test {
 protected:
  CaptureThreadTest() {
    state_->recording_generation.store(kGeneration);
    state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));
  }

  // A device whose streams deliver an empty first block as soon as they start, and say so.
  FakeDeviceSpec responsive(std::string name,
                            StreamConfig config = {16000, 1, SampleFormat::F32}) const {
    FakeDeviceSpec spec;
    spec.name = std::move(name);
    spec.config = config;
    spec.on_play = [started = started_](testing::FakeStreamCore& stream) {
      testing::deliver_empty_block(stream);
      started->release();
    };
    return spec;
  }

  // Fresh doubles, for one row of a table of cases.
  void reset_services() {
    fakes_ = std::make_unique<FakeServices>();
    resets_ = 0;
    state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));
  }

  CaptureRequest request(std::string microphone_id = "") {
    return CaptureRequest{
        .app = AppHandle{fakes_->record, runtime_, state_},
        .session_slot = session_slot_,
        .microphone_id = std::move(microphone_id),
        .generation = kGeneration,
        .spawn_error_reset = [this](const AppHandle&) { ++resets_; },
    };
  }

  // Runs the capture on its own thread, as do_start_recording does, and returns once its stream
  // has started.
  std::thread start_running(std::string microphone_id = "") {
    std::thread t(run_capture_thread, request(std::move(microphone_id)), std::stop_token{});
    testing::wait_at(*started_, "the capture stream starting");
    return t;
  }

  // A session of the current recording whose encoder takes every block and keeps none.
  void install_draining_session() {
    auto body = [](AudioReceiver rx, SharedCounter, SharedCounter) {
      while (rx.recv().has_value()) {
      }
      return EncoderOutput{};
    };
    session_slot_->with([&](std::optional<RecordingSession>& slot) {
      slot.emplace(create_recording_session_with(runtime_, false, kGeneration, body));
    });
  }

  FakeAudioInput& input() { return fakes_->audio_input; }
  FakeShell& shell() { return fakes_->shell; }
  std::vector<std::string> errors() const { return fakes_->shell.payloads("recording-error"); }

  std::unique_ptr<FakeServices> fakes_ = std::make_unique<FakeServices>();
  testing::ManualRuntime runtime_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(AppConfig{});
  std::shared_ptr<SessionSlot> session_slot_ = std::make_shared<SessionSlot>();
  std::shared_ptr<std::counting_semaphore<>> started_ =
      std::make_shared<std::counting_semaphore<>>(0);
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
    reset_services();
    c.setup(input());

    ::testing::internal::CaptureStderr();
    run_capture_thread(request());
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(errors(), std::vector<std::string>{fmt::format("\"{}\"", c.code)});
    EXPECT_EQ(phase_of(*state_), RecordingPhase::Error);
    EXPECT_EQ(resets_.load(), c.reset ? 1 : 0);
    EXPECT_EQ(input().streams().size(), c.streams_built);
    EXPECT_EQ(input().open_streams(), 0);
    EXPECT_NE(err.find(c.stderr_line), std::string::npos) << err;
  }
}

// The pauses between attempts, counted on the services' clock: 300 ms before each further device
// lookup; for a stream that never delivers, 5 ms looks and 50 ms between streams, all within one
// kFirstBlockWait: a dead microphone is reported 3 s after its first start, not after three waits.
TEST_F(CaptureThreadTest, RetriesPauseAsLongAsTheirRules) {
  using std::chrono::milliseconds;
  run_capture_thread(request());
  EXPECT_EQ(input().default_lookups(), 3);
  EXPECT_EQ(fakes_->clock.sleeps(), (std::vector<milliseconds>{300ms, 300ms}));

  reset_services();
  FakeDeviceSpec silent = responsive("mic");
  silent.on_play = nullptr;
  input().set_devices({silent});
  input().set_default_sequence({"mic"});
  run_capture_thread(request());
  std::vector<milliseconds> expected;
  for (int stream = 0; stream < 3; ++stream) {
    if (stream > 0) expected.push_back(50ms);
    const int looks = (stream == 0 ? 1000ms : 950ms) / 5ms;
    for (int look = 0; look < looks; ++look) expected.push_back(5ms);
  }
  EXPECT_EQ(fakes_->clock.sleeps(), expected);
  milliseconds total{0};
  for (milliseconds pause : fakes_->clock.sleeps()) total += pause;
  EXPECT_EQ(total, kFirstBlockWait);
  EXPECT_EQ(input().streams().size(), 3u);
  EXPECT_EQ(errors(), std::vector<std::string>{"\"mic_unresponsive\""});
}

// A microphone whose first block comes late (a Bluetooth headset switching profile, an idle sink
// waking up) records: its wake-up goes on while a silent stream is replaced by a new one. Only one
// that stays silent for the whole budget is unresponsive.
TEST_F(CaptureThreadTest, AFirstBlockIsAwaitedLongEnoughForASlowDevice) {
  struct Case {
    std::chrono::milliseconds first_block_after;
    std::size_t streams;
    bool records;
  };
  const Case cases[] = {
      {600ms, 1, true},
      {1800ms, 2, true},
      {kFirstBlockWait - kFirstBlockPoll, 3, true},
      {kFirstBlockWait + kFirstBlockPoll, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_block_after.count());
    reset_services();
    testing::FakeStreamCore* playing = nullptr;
    std::chrono::milliseconds waited{0};
    bool delivered = false;
    FakeDeviceSpec slow = responsive("mic");
    slow.on_play = [&](testing::FakeStreamCore& stream) { playing = &stream; };  // closed: no block
    input().set_devices({slow});
    input().set_default_sequence({"mic"});
    // The device's own time, from its first start, runs on the capture thread's pauses.
    fakes_->clock.set_on_sleep([&](std::chrono::milliseconds pause) {
      if (delivered) {
        state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));  // stop once running
        return;
      }
      waited += pause;
      if (playing != nullptr && waited >= c.first_block_after) {
        delivered = playing->deliver_f32({});
      }
    });
    run_capture_thread(request());
    EXPECT_EQ(input().streams().size(), c.streams);
    if (c.records) {
      EXPECT_TRUE(errors().empty());
      EXPECT_EQ(phase_of(*state_), RecordingPhase::Idle);
    } else {
      EXPECT_EQ(errors(), std::vector<std::string>{"\"mic_unresponsive\""});
    }
  }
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
    reset_services();
    // A device whose name cannot be read never matches, even one listed first.
    input().set_devices({unreadable, responsive("default-mic"), responsive("usb-mic")});
    input().set_default_sequence({"default-mic"});

    ::testing::internal::CaptureStderr();
    std::thread t = start_running(c.microphone_id);
    state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));
    t.join();
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(input().stream_devices().size(), 1u);
    EXPECT_EQ(input().stream_devices()[0], c.expected_device);
    const std::string line =
        fmt::format("Microphone '{}' not found, using default", c.microphone_id);
    EXPECT_EQ(err.find(line) != std::string::npos, c.not_found_line) << err;
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(CaptureThreadTest, EndedRecordingStillConfirmsThenClosesTheStream) {
  input().set_devices({responsive("mic")});
  input().set_default_sequence({"mic"});
  // Cancelled before the first block: the stream is started, seen running, then closed at once.
  state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));
  run_capture_thread(request());
  ASSERT_EQ(input().streams().size(), 1u);
  EXPECT_TRUE(input().streams()[0]->playing());
  EXPECT_EQ(input().open_streams(), 0);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(phase_of(*state_), RecordingPhase::Idle);
}

TEST_F(CaptureThreadTest, CaptureRunsThroughStoppingAndClosesAfterwards) {
  input().set_devices({responsive("mic")});
  input().set_default_sequence({"mic"});
  // Each look at the phase pauses on the clock: hold the thread there until the test lets it on.
  std::binary_semaphore looked(0), go_on(0);
  fakes_->clock.set_on_sleep([&](std::chrono::milliseconds pause) {
    if (pause != 50ms) return;
    looked.release();
    testing::wait_at(go_on, "the test letting the capture go on");
  });
  std::thread t = start_running();
  ASSERT_TRUE(testing::wait_at(looked, "the thread watching a Recording phase"));
  state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Stopping));
  go_on.release();
  ASSERT_TRUE(testing::wait_at(looked, "the thread seeing Stopping and capturing on"));
  EXPECT_EQ(input().open_streams(), 1);
  state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Processing));
  go_on.release();
  t.join();
  EXPECT_EQ(input().open_streams(), 0);
  EXPECT_TRUE(errors().empty());
}

// At exit the runtime asks every thread to stop: a capture of a recording that is still running
// ends and closes its stream.
TEST_F(CaptureThreadTest, AStopRequestEndsARunningCapture) {
  input().set_devices({responsive("mic")});
  input().set_default_sequence({"mic"});
  std::stop_source stop;
  std::thread t(run_capture_thread, request(), stop.get_token());
  testing::wait_at(*started_, "the capture stream starting");
  stop.request_stop();
  t.join();
  EXPECT_EQ(phase_of(*state_), RecordingPhase::Recording);
  EXPECT_EQ(input().open_streams(), 0);
  EXPECT_TRUE(errors().empty());
}

TEST_F(CaptureThreadTest, SpawnedOnTheRuntimeOrReportedWhenNoThreadStarts) {
  input().set_devices({responsive("mic")});
  input().set_default_sequence({"mic"});
  spawn_capture_thread(request());
  testing::wait_at(*started_, "the capture stream starting");
  state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));
  EXPECT_EQ(runtime_.wait_for_threads(), 1u);
  EXPECT_EQ(input().open_streams(), 0);

  state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));
  runtime_.refuse_threads(true);
  spawn_capture_thread(request());
  EXPECT_EQ(errors(), std::vector<std::string>{"\"mic_start_failed\""});
  EXPECT_EQ(phase_of(*state_), RecordingPhase::Error);
  EXPECT_EQ(resets_.load(), 1);
}

TEST_F(CaptureThreadTest, RepeatedStreamErrorsGiveOneEventAndOneReset) {
  input().set_devices({responsive("mic")});
  input().set_default_sequence({"mic"});
  std::thread t = start_running();
  auto stream = input().latest_stream();
  ::testing::internal::CaptureStderr();
  stream->fail("device removed");
  stream->fail("device removed");
  t.join();  // the phase is Error now, so the thread closes the stream
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors(), std::vector<std::string>{"\"mic_disconnected\""});
  EXPECT_EQ(resets_.load(), 1);
  EXPECT_EQ(phase_of(*state_), RecordingPhase::Error);
  EXPECT_EQ(input().open_streams(), 0);
  EXPECT_NE(err.find("Audio stream error: device removed"), std::string::npos);
}

TEST_F(CaptureThreadTest, AnEarlierRecordingNeitherErrorsNorFeedsTheNextOne) {
  input().set_devices({responsive("mic")});
  input().set_default_sequence({"mic"});
  std::thread t = start_running();
  auto old_stream = input().latest_stream();

  // A new recording starts before the old capture thread looked at the phase again.
  state_->recording_generation.store(kGeneration + 1);
  auto body = [](AudioReceiver rx, SharedCounter, SharedCounter) {
    while (rx.recv().has_value()) {
    }
    return EncoderOutput{};
  };
  session_slot_->with([&](std::optional<RecordingSession>& slot) {
    slot.emplace(create_recording_session_with(runtime_, false, kGeneration + 1, body));
  });

  std::vector<float> block(320, 0.25f);
  old_stream->deliver_f32(block);
  old_stream->fail("late error");
  t.join();

  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(phase_of(*state_), RecordingPhase::Recording);
  EXPECT_EQ(resets_.load(), 0);
  EXPECT_EQ(input().open_streams(), 0);
  std::uint64_t sent = session_slot_->with(
      [](std::optional<RecordingSession>& slot) { return slot->samples_sent->load(); });
  EXPECT_EQ(sent, 0u);
  session_slot_->with([](std::optional<RecordingSession>& slot) { slot.reset(); });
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
    reset_services();
    input().set_devices({responsive("mic", {16000, 1, c.format})});
    input().set_default_sequence({"mic"});
    install_draining_session();
    std::thread t = start_running();
    auto stream = input().latest_stream();
    for (int i = 0; i < 2; ++i) stream->deliver(c.block);  // with the empty first block: 3
    state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));
    t.join();

    std::uint64_t sent = session_slot_->with(
        [](std::optional<RecordingSession>& slot) { return slot->samples_sent->load(); });
    EXPECT_EQ(sent, 640u);
    // The third block of the stream carries the level: every sample is 0.5 after conversion.
    ASSERT_EQ(shell().payloads("audio-level").size(), 1u);
    EXPECT_NEAR(std::stod(shell().payloads("audio-level")[0]), 0.5, 1e-6);
    session_slot_->with([](std::optional<RecordingSession>& slot) { slot.reset(); });
  }
}

// The audio server hands over pieces of any size (60 frames at a time, measured); the processing
// and the level meter go by whole 10 ms blocks all the same, and every block is taken once.
TEST_F(CaptureThreadTest, PiecesOfAnySizeAreProcessedInTenMillisecondBlocks) {
  input().set_devices({responsive("mic", {48000, 2, SampleFormat::F32})});
  input().set_default_sequence({"mic"});
  install_draining_session();
  std::thread t = start_running();
  // Ten blocks of 480 stereo frames, block k holding 0.1 * (k + 1) in both channels, cut into
  // pieces of 70 frames and a last shorter one.
  std::vector<float> audio;
  for (int k = 0; k < 10; ++k) audio.insert(audio.end(), 960, 0.1f * static_cast<float>(k + 1));
  auto stream = input().latest_stream();
  for (std::size_t at = 0; at < audio.size(); at += 140) {
    const std::size_t n = std::min<std::size_t>(140, audio.size() - at);
    stream->deliver(std::span<const float>(audio.data() + at, n));
  }
  state_->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));
  t.join();

  // With the empty first block, blocks 1, 4 and 7 are the 3rd, 6th and 9th of the stream.
  const auto levels = shell().payloads("audio-level");
  ASSERT_EQ(levels.size(), 3u);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_NEAR(std::stod(levels[i]), 0.1 * (3 * i + 2), 1e-5) << i;
  }
  // 100 ms at 48 kHz: five 20 ms chunks of the resampler, 1600 samples at 16 kHz.
  std::uint64_t sent = session_slot_->with(
      [](std::optional<RecordingSession>& slot) { return slot->samples_sent->load(); });
  EXPECT_EQ(sent, 1600u);
  session_slot_->with([](std::optional<RecordingSession>& slot) { slot.reset(); });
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

}  // namespace
}  // namespace tavrik
