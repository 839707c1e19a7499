/*
 * Runs recording sessions from creation to their finalized result and checks the counts, the
 * speech flag, the log lines and the Ogg bytes. Blocks go through process_input_block into the
 * session held in the slot, and an encoder body on a runtime thread drains the session's queue.
 * Finalizing takes the session out of the slot first, then gathers what the worker answered. Most
 * tests put a scripted body in the encoder's place, so that trim and speech counts are chosen by
 * the case; the last two use the real encoder and speech model. Stdout is captured around calls
 * that log, either to check the lines or to keep them out of the test output.
 */
#include "audio/recording_session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/input_processing.h"
#include "audio/silero_vad.h"
#include "core/app_state.h"
#include "dictation/history.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/sync_point.h"

namespace tavrik {
namespace {

// The speech model the build puts beside the binaries.
std::filesystem::path built_model() {
  return std::filesystem::path(TAVRIK_BINARY_DIR) / "models" / "silero_vad.onnx";
}

using namespace std::chrono_literals;

// An encoder body that drains the queue and then answers as told.
struct ScriptedEncoder {
  // Stored in the shared counter as the worker's count of speech chunks; the tests below expect
  // has_speech from 6 upwards.
  std::uint64_t speech = 0;
  // Samples the worker claims to have cut from the end. It is only reported: the scripted body
  // removes nothing itself.
  std::uint64_t trimmed = 0;
  std::vector<std::uint8_t> ogg = {'O', 'g', 'g', 'S'};
  // When set, the body fails after storing the speech count, so a test can tell what survives a
  // failed worker.
  bool throws = false;

  // The lambda holds a copy of the script, because tests call body() on a temporary that is gone
  // before the worker thread has finished.
  EncoderBody body() const {
    return [script = *this](AudioReceiver rx, SharedCounter, SharedCounter speech_chunks) {
      // Ends in two ways: on an end marker, or when recv() gives nothing because the sending side
      // is gone. Without the second, a session dropped unfinished would leave the thread waiting.
      while (auto message = rx.recv()) {
        if (message->end) break;
      }
      speech_chunks->store(script.speech);
      if (script.throws) throw std::runtime_error("worker failed");
      return EncoderOutput{script.ogg, script.trimmed};
    };
  }
};

// A session in its slot with the state and app handle that process_input_block needs, so a test
// can feed blocks as a capture would and then stop.
struct Recording {
  testing::FakeServices fakes;
  testing::ManualRuntime runtime;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(AppConfig{});
  std::shared_ptr<SessionSlot> session_slot = std::make_shared<SessionSlot>();
  AppHandle app{fakes.record, runtime, state};
  std::vector<float> mono_buffer;
  std::uint32_t callback_count = 0;

  Recording(bool agc, EncoderBody body) {
    // The phase is set by hand because no controller runs here. The session gets generation 1, the
    // same number feed() passes with its blocks.
    state->phase = static_cast<std::uint8_t>(RecordingPhase::Recording);
    *session_slot->lock() = create_recording_session_with(runtime, agc, 1, std::move(body));
  }
  // Takes mono blocks only. mono_buffer and callback_count are members because they carry over
  // from one block to the next.
  void feed(std::span<const float> block, std::uint32_t rate) {
    process_input_block(block, 1, rate, mono_buffer, callback_count, 1, *state, *session_slot, app);
  }
  FinalizedRecording stop() {
    // The swap leaves the slot empty, and its lock is released at the end of that statement,
    // before finalize_recording runs. Call it once per Recording: a second call would dereference
    // an empty optional.
    std::optional<RecordingSession> session;
    std::swap(session, *session_slot->lock());
    return finalize_recording(std::move(*session));
  }
};

TEST(FinalizeRecording, CountsTrimAndSpeechFlag) {
  struct Case {
    const char* name;
    std::size_t fed;  // samples at 16 kHz, processing off
    std::uint64_t trimmed;
    std::uint64_t speech;
    std::size_t kept;
    bool trim_line;
    bool has_speech;
  };
  // A trim counts only when it is shorter than the recording: 640 off 8000 keeps 7360, while 640
  // off 640 or 960 off 320 keeps everything and logs no trim line. The speech counts 5 and 6 sit
  // on either side of the minimum.
  const Case cases[] = {
      {"no trim", 8000, 0, 0, 8000, false, false},
      {"trim part of the end", 8000, 640, 6, 7360, true, true},
      {"trim equal to everything cuts nothing", 640, 640, 5, 640, false, false},
      {"trim beyond everything cuts nothing", 320, 960, 7, 320, false, true},
      {"stopped before any block", 0, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r(false, ScriptedEncoder{c.speech, c.trimmed}.body());
    std::vector<float> samples(c.fed);
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<float>(k);
    // Blocks of 320 samples; 8000 samples make 25 of them. The min keeps a last, shorter block
    // inside the vector.
    for (std::size_t start = 0; start < samples.size(); start += 320) {
      r.feed(std::span(samples).subspan(start, std::min<std::size_t>(320, c.fed - start)), 16000);
    }
    ::testing::internal::CaptureStdout();
    const FinalizedRecording done = r.stop();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(done.sample_count, c.kept);
    // Duration comes from the samples fed, not from those kept: with 640 of 8000 trimmed it is
    // still 0.5 s.
    EXPECT_DOUBLE_EQ(done.duration_secs, static_cast<double>(c.fed) / 16000.0);
    EXPECT_EQ(done.has_speech, c.has_speech);
    EXPECT_EQ(done.ogg.size(), 4u);
    EXPECT_EQ(out.find("Trimmed ") != std::string::npos, c.trim_line);
    EXPECT_NE(out.find(fmt::format("Silero VAD: {} speech chunks detected (min: 6), has_speech: {}",
                                   c.speech, c.has_speech)),
              std::string::npos);
    EXPECT_NE(out.find(fmt::format("Raw samples after trim: {} (", c.kept)), std::string::npos);
  }
}

TEST(FinalizeRecording, TrimLineNamesSamplesAndSeconds) {
  Recording r(false, ScriptedEncoder{0, 640}.body());
  r.feed(std::vector<float>(16000, 0.1f), 16000);
  ::testing::internal::CaptureStdout();
  r.stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Trimmed 640 samples (0.04s) from end of raw audio\n"), std::string::npos);
  // 15360 / 16000 is 0.96 s, which one decimal rounds to 1.0.
  EXPECT_NE(out.find("Raw samples after trim: 15360 (1.0s at 16kHz)\n"), std::string::npos);
}

TEST(FinalizeRecording, FlushesResamplerAndAccumulator) {
  struct Case {
    const char* name;
    bool agc;
    std::uint32_t rate;
    std::size_t block;
    int blocks;
    std::size_t queued;  // counted in the duration
    std::size_t tail;    // appended at the end, never counted
  };
  const Case cases[] = {
      // 960 + 100 samples at 48 kHz: one chunk (320), then ceil(100 / 3) = 34 at the end.
      {"resampler holds 100 at 48 kHz", false, 48000, 530, 2, 320, 34},
      {"accumulator holds 37", true, 16000, 197, 1, 160, 37},
      {"both: 48 kHz with processing", true, 48000, 530, 2, 320, 34},
      {"nothing held", false, 16000, 320, 2, 640, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r(c.agc, ScriptedEncoder{}.body());
    for (int k = 0; k < c.blocks; ++k) r.feed(std::vector<float>(c.block, 0.1f), c.rate);
    ::testing::internal::CaptureStdout();
    const FinalizedRecording done = r.stop();
    ::testing::internal::GetCapturedStdout();
    // The held samples are in the count but not in the duration. For the accumulator case, 197
    // samples give one chunk of 160 and 37 left over: the count is 197, the duration 160 / 16000 =
    // 0.01 s.
    EXPECT_EQ(done.sample_count, c.queued + c.tail);
    EXPECT_DOUBLE_EQ(done.duration_secs, static_cast<double>(c.queued) / 16000.0);
  }
}

TEST(FinalizeRecording, AWorkerThatFailsLeavesNoOggButTheCounts) {
  ScriptedEncoder script{7, 0};
  script.throws = true;
  Recording r(false, script.body());
  r.feed(std::vector<float>(3200, 0.1f), 16000);
  ::testing::internal::CaptureStdout();
  const FinalizedRecording done = r.stop();
  ::testing::internal::GetCapturedStdout();
  // The exception must not reach the caller of finalize_recording. Only the Ogg is lost: the
  // counts are kept on the session's side, and the 7 speech chunks were stored before the throw.
  EXPECT_TRUE(done.ogg.empty());
  EXPECT_EQ(done.sample_count, 3200u);
  EXPECT_DOUBLE_EQ(done.duration_secs, 0.2);
  EXPECT_TRUE(done.has_speech);
}

TEST(FinalizeRecording, RawCountCoversALongRecording) {
  // 130 s in blocks of 13 s: few enough for the queue to hold them all, so none is refused.
  Recording r(false, ScriptedEncoder{}.body());
  const std::size_t seconds = 130;
  const std::vector<float> block(13 * 16000, 0.1f);
  // Ten blocks of 208000 samples, 2080000 in total.
  for (std::size_t s = 0; s < seconds; s += 13) r.feed(block, 16000);
  ::testing::internal::CaptureStdout();
  const FinalizedRecording done = r.stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(done.sample_count, seconds * 16000);
  EXPECT_DOUBLE_EQ(done.duration_secs, static_cast<double>(seconds));
  EXPECT_NE(out.find("Raw samples after trim: 2080000 (130.0s at 16kHz)"), std::string::npos);
}

TEST(RecordingSession, DroppingItEndsTheWorkerWithoutAnEndMarker) {
  testing::ManualRuntime runtime;
  auto outcome = std::make_shared<std::atomic<int>>(0);  // 1: end marker, 2: disconnected
  // Holds the worker back until the session is gone, so the result does not depend on which thread
  // runs first. It is shared with the worker's lambda, as is outcome.
  auto dropped = std::make_shared<std::binary_semaphore>(0);
  {
    RecordingSession session = create_recording_session_with(
        runtime, false, 1, [outcome, dropped](AudioReceiver rx, SharedCounter, SharedCounter) {
          testing::wait_at(*dropped, "the session being dropped");  // the session goes first
          while (auto message = rx.recv()) {
            if (message->end) {
              outcome->store(1);
              return EncoderOutput{};
            }
          }
          outcome->store(2);
          return EncoderOutput{};
        });
    ASSERT_TRUE(session.audio_tx.try_send(std::vector<float>(320)).has_value());
  }
  dropped->release();
  // Waiting for the thread comes before reading outcome, which the worker sets just before it
  // returns.
  EXPECT_EQ(runtime.wait_for_threads(), 1u);
  EXPECT_EQ(outcome->load(), 2);
}

TEST(RecordingSession, CreationFollowsTheProcessingSetting) {
  for (bool agc : {false, true}) {
    ::testing::internal::CaptureStdout();
    testing::ManualRuntime runtime;
    RecordingSession session =
        create_recording_session_with(runtime, agc, 42, ScriptedEncoder{}.body());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(session.processing_enabled, agc);
    EXPECT_EQ(session.processor.has_value(), agc);
    // Creation is given no device rate; the rate comes with each block, so the preprocessor is
    // still absent here.
    EXPECT_FALSE(session.preprocessor_initialized);
    EXPECT_FALSE(session.preprocessor.has_value());
    EXPECT_EQ(session.generation, 42u);
    EXPECT_EQ(out.find("disabled by user setting") != std::string::npos, !agc);
    ::testing::internal::CaptureStdout();
    // Finalizing ends this round's worker, and its log lines go to the capture.
    finalize_recording(std::move(session));
    ::testing::internal::GetCapturedStdout();
  }
}

// The real worker end to end: a stop before any block still yields a complete Ogg stream.
TEST(RecordingSession, RealWorkerStoppedBeforeAnyBlock) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  testing::ManualRuntime runtime;
  SileroModelCache model(built_model());
  const FinalizedRecording done =
      finalize_recording(create_recording_session(runtime, model, false, 1));
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  // An assertion that stops the test, since the memcmp below would read past a shorter buffer.
  ASSERT_GE(done.ogg.size(), 4u);
  EXPECT_EQ(std::memcmp(done.ogg.data(), "OggS", 4), 0);
  EXPECT_EQ(done.sample_count, 0u);
  EXPECT_EQ(done.duration_secs, 0.0);
  EXPECT_FALSE(done.has_speech);
}

}  // namespace
}  // namespace tavrik

namespace tavrik {
namespace {

// The whole path with the real worker: 1 s of a 48 kHz tone in 10 ms blocks, processing on.
// Its 50 chunks fit in the queue, so none can be refused whatever the worker's pace.
TEST(RecordingSession, RealPathFromDeviceBlocksToOgg) {
  testing::FakeServices fakes;
  testing::FakeShell& shell = fakes.shell;
  testing::ManualRuntime runtime;
  auto state = std::make_shared<AppState>(AppConfig{});
  auto session_slot = std::make_shared<SessionSlot>();
  state->phase = static_cast<std::uint8_t>(RecordingPhase::Recording);
  AppHandle app{fakes.record, runtime, state};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  SileroModelCache model(built_model());
  *session_slot->lock() = create_recording_session(runtime, model, true, 3);
  std::vector<float> mono_buffer;
  std::uint32_t count = 0;
  std::vector<float> block(960);  // stereo, 480 frames
  for (std::size_t b = 0; b < 100; ++b) {
    for (std::size_t f = 0; f < 480; ++f) {
      // The sample index runs on across blocks (b * 480 + f), so the tone has no jump at block
      // edges. Both channels carry the same value.
      const float x =
          0.3f * std::sin(2 * 3.14159265f * 440 * static_cast<float>(b * 480 + f) / 48000);
      block[2 * f] = x;
      block[2 * f + 1] = x;
    }
    process_input_block(block, 2, 48000, mono_buffer, count, 3, *state, *session_slot, app);
  }
  std::optional<RecordingSession> session;
  std::swap(session, *session_slot->lock());
  const FinalizedRecording done = finalize_recording(std::move(*session));
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  ASSERT_GE(done.ogg.size(), 4u);
  EXPECT_EQ(std::memcmp(done.ogg.data(), "OggS", 4), 0);
  // 48000 frames at 48 kHz become 16000 samples, which is exactly 50 chunks of 320, so no
  // remainder is missing from the duration.
  EXPECT_DOUBLE_EQ(done.duration_secs, 1.0);
  // One level for every third block: 100 / 3 gives 33. The first is the RMS of the raw tone, 0.3 /
  // sqrt(2), about 0.212, even though processing is on.
  EXPECT_EQ(shell.payloads("audio-level").size(), 33u);
  EXPECT_NEAR(std::stod(shell.payloads("audio-level").front()), 0.3 / std::sqrt(2.0), 0.01);
}

}  // namespace
}  // namespace tavrik
