/*
 * Feeds made-up sample blocks to the input path, first to its single steps (mono mix, linear
 * resampling, level, whole-frame processing) and then to process_input_block as a whole. For the
 * whole path, Fixture holds the state that lasts between blocks: phase, session slot, mono buffer,
 * callback count and generation. A session put into the slot passes its chunks through a queue to
 * an encoder body, which here records or merely drains them. Session counters are read through the
 * slot, so they are checked before finish() empties it; what the body received is checked after,
 * once the queue has drained.
 */
#include "audio/input_processing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dictation/history.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"
#include "support/sync_point.h"

namespace tavrik {
namespace {

// What an encoder body saw: the chunks it received, in order.
struct Received {
  std::mutex mutex;
  std::vector<std::vector<float>> chunks;
  // Gives the sizes of the chunks, not their samples, so a test can check where the stream was
  // cut. The lock is needed because the encoder body may still be appending.
  std::vector<std::size_t> copy() {
    std::lock_guard lock(mutex);
    std::vector<std::size_t> sizes;
    for (const auto& chunk : chunks) sizes.push_back(chunk.size());
    return sizes;
  }
  // Joins the chunks into one stream; the borders between them are lost, so use copy() to check
  // those.
  std::vector<float> samples() {
    std::lock_guard lock(mutex);
    std::vector<float> all;
    for (const auto& chunk : chunks) all.insert(all.end(), chunk.begin(), chunk.end());
    return all;
  }
};

// Stands in for an encoder: it stores what it reads and returns an empty output. The body shares
// ownership of the record, so the test and the worker can each let go of it first. Reading stops
// at the end message or when recv gives nothing more.
EncoderBody recording_body(std::shared_ptr<Received> received) {
  return [received](AudioReceiver rx, SharedCounter, SharedCounter) {
    while (auto message = rx.recv()) {
      if (message->end) break;
      std::lock_guard lock(received->mutex);
      received->chunks.emplace_back(message->samples.begin(), message->samples.end());
    }
    return EncoderOutput{};
  };
}

std::vector<float> linear(std::span<const float> mono, std::uint32_t rate) {
  std::vector<float> out;
  linear_resample(mono, rate, out);
  return out;
}

struct Fixture {
  testing::FakeServices fakes;
  testing::FakeShell& shell = fakes.shell;
  testing::ManualRuntime runtime;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(AppConfig{});
  std::shared_ptr<SessionSlot> session_slot = std::make_shared<SessionSlot>();
  // Built from fakes.record, runtime and state, which must stay declared above it because members
  // are initialised in declaration order.
  AppHandle app{fakes.record, runtime, state};
  std::vector<float> mono_buffer;
  // Carried from block to block by reference; the level goes out when it reaches a multiple of
  // three.
  std::uint32_t callback_count = 0;
  // The recording that fed blocks belong to. It equals the default of start_session; when the two
  // differ, blocks do not reach the session.
  std::uint64_t generation = 7;

  Fixture() { set_phase(RecordingPhase::Recording); }
  void set_phase(RecordingPhase phase) { state->phase = static_cast<std::uint8_t>(phase); }
  SessionSlot& slot() { return *session_slot; }

  std::shared_ptr<Received> start_session(bool agc, std::uint64_t session_generation = 7) {
    auto received = std::make_shared<Received>();
    *slot().lock() =
        create_recording_session_with(runtime, agc, session_generation, recording_body(received));
    return received;
  }
  void feed(const std::vector<float>& block, std::uint16_t channels, std::uint32_t rate) {
    process_input_block(block, channels, rate, mono_buffer, callback_count, generation, *state,
                        slot(), app);
  }
  // Needs a session in the slot: the optional is dereferenced unchecked, so neither this nor
  // sent() may be called after finish(). The temporary lock lasts until the value has been read.
  std::uint64_t raw_total() { return (*slot().lock())->raw_sample_count; }
  std::uint64_t sent() { return (*slot().lock())->samples_sent->load(); }
  // Finalises the session so that every queued chunk has reached the body.
  FinalizedRecording finish() {
    std::optional<RecordingSession> session;
    // Takes the session out and leaves the slot empty. The lock ends with this statement, so the
    // finalisation below runs without holding the slot.
    std::swap(session, *slot().lock());
    return finalize_recording(std::move(*session));
  }
};

TEST(MixToMono, MeansEachFrame) {
  struct Case {
    const char* name;
    std::vector<float> block;
    std::uint16_t channels;
    std::vector<float> expected;
  };
  // A frame's sum is divided by the channel count: (0.3 + 0.6 + 0.9) / 3 = 0.6. A lone last sample
  // of 0.6 in stereo gives 0.6 / 2 = 0.3. Zero channels must bypass that division.
  const Case cases[] = {
      {"mono passes through", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
      {"zero channels pass through", {0.5f, 0.25f}, 0, {0.5f, 0.25f}},
      {"stereo", {1.0f, 0.0f, 0.5f, -0.5f, -1.0f, -0.5f}, 2, {0.5f, 0.0f, -0.75f}},
      {"three channels", {0.3f, 0.6f, 0.9f, -0.3f, 0.0f, 0.3f}, 3, {0.6f, 0.0f}},
      {"short last frame is divided by the channel count", {1.0f, 1.0f, 0.6f}, 2, {1.0f, 0.3f}},
      {"empty", {}, 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<float> buffer;
    const auto mono = mix_to_mono(c.block, c.channels, buffer);
    // Stops the test on a wrong size, since the loop below would otherwise index past the end of
    // the expected values.
    ASSERT_EQ(mono.size(), c.expected.size()) << c.name;
    for (std::size_t k = 0; k < mono.size(); ++k) EXPECT_FLOAT_EQ(mono[k], c.expected[k]) << c.name;
  }
}

TEST(MixToMono, SilenceOfNegativeZerosStaysNegativeZero) {
  std::vector<float> buffer;
  const std::vector<float> block = {-0.0f, -0.0f};
  const auto mono = mix_to_mono(block, 2, buffer);
  ASSERT_EQ(mono.size(), 1u);
  // Checked by the sign bit because -0.0 == 0.0 compares equal. A sum started at +0.0 would lose
  // the sign, as +0.0 + -0.0 is +0.0.
  EXPECT_TRUE(std::signbit(mono[0]));
}

TEST(LinearResample, InterpolatesFromTheDeviceRate) {
  // Each sample's value is its own index, so an output value reads directly as the source position
  // it was taken from.
  std::vector<float> ramp(480);
  for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<float>(k);
  struct Case {
    const char* name;
    std::size_t length;
    std::uint32_t rate;
    std::size_t expected_count;
    float expected_second;  // value of the second output sample
  };
  // Output k sits at position k * rate / 16000 and needs a following sample to interpolate
  // towards, so positions stay below 479. At 16 kHz that leaves 0 to 478, 479 samples; at 8 kHz,
  // steps of 0.5 give 958; at 22.05 kHz, 479 / 1.378125 is about 347.6, so k runs from 0 to 347.
  const Case cases[] = {
      {"48 kHz keeps every third sample", 480, 48000, 160, 3.0f},
      {"16 kHz keeps all but the last", 480, 16000, 479, 1.0f},
      {"8 kHz doubles with midpoints", 480, 8000, 958, 0.5f},
      {"22.05 kHz steps by 1.378125", 480, 22050, 348, 1.378125f},
  };
  for (const Case& c : cases) {
    const auto out = linear(std::span(ramp).first(c.length), c.rate);
    ASSERT_EQ(out.size(), c.expected_count) << c.name;
    EXPECT_FLOAT_EQ(out[0], 0.0f) << c.name;
    EXPECT_NEAR(out[1], c.expected_second, 1e-4) << c.name;
  }
  // A single sample has no neighbour to interpolate towards, so it yields nothing, like an empty
  // block.
  EXPECT_TRUE(linear(std::span(ramp).first(1), 48000).empty());
  EXPECT_TRUE(linear({}, 48000).empty());
}

TEST(LinearResample, FortyEightKilohertzPicksEveryThirdSample) {
  std::vector<float> block(480);
  // A curve rather than a ramp: averaging neighbouring samples would go unnoticed on a straight
  // line but changes the values here.
  for (std::size_t k = 0; k < block.size(); ++k) block[k] = std::sin(0.37f * static_cast<float>(k));
  const auto out = linear(block, 48000);
  ASSERT_EQ(out.size(), 160u);
  for (std::size_t k = 0; k < out.size(); ++k) EXPECT_FLOAT_EQ(out[k], block[3 * k]);
}

TEST(BlockLevel, IsTheRootMeanSquare) {
  std::vector<float> tone(1600);
  for (std::size_t k = 0; k < tone.size(); ++k) {
    tone[k] = std::sin(2 * std::numbers::pi_v<float> * 100 * static_cast<float>(k) / 16000);
  }
  // An empty block must give 0 instead of dividing by zero. Levels are not capped at 1: 3 and 4
  // give sqrt((9 + 16) / 2), about 3.54. The tone spans exactly ten periods (1600 samples of 160
  // each), so its level is sqrt(2) / 2 without an error from a partial period.
  const std::pair<std::vector<float>, float> cases[] = {
      {{}, 0.0f},
      {{0.5f, 0.5f, 0.5f}, 0.5f},
      {{0.5f, -0.5f}, 0.5f},
      {{3.0f, 4.0f}, std::sqrt(12.5f)},
      {tone, std::numbers::sqrt2_v<float> / 2},
  };
  for (const auto& [block, expected] : cases) EXPECT_NEAR(block_level(block), expected, 1e-4);
}

TEST(ProcessFrames, OnlyWholeFramesLeaveTheAccumulator) {
  auto processor = VoiceProcessor::create();
  ASSERT_TRUE(processor.has_value()) << processor.error();
  std::vector<float> accumulator;
  struct Step {
    std::size_t block;
    std::size_t out;
    std::size_t left;
  };
  // A frame is 160 samples, and the remainder carries over to the next step: 100 + 100 = 200
  // releases 160 and keeps 40, then 40 + 480 = 520 releases 480 and keeps 40. Later 157 + 3 fills
  // a frame exactly and leaves nothing.
  const Step steps[] = {{100, 0, 100}, {100, 160, 40}, {480, 480, 40}, {117, 0, 157},
                        {3, 160, 0},   {0, 0, 0},      {37, 0, 37}};
  for (const Step& s : steps) {
    const std::vector<float> block(s.block, 0.01f);
    std::vector<float> out;
    process_frames(accumulator, *processor, block, out);
    EXPECT_EQ(out.size(), s.out);
    EXPECT_EQ(accumulator.size(), s.left);
  }
}

TEST(ProcessInputBlock, OnlyRecordingAndStoppingAreProcessed) {
  const std::pair<RecordingPhase, bool> cases[] = {
      {RecordingPhase::Idle, false},    {RecordingPhase::Recording, true},
      {RecordingPhase::Stopping, true}, {RecordingPhase::Processing, false},
      {RecordingPhase::Done, false},    {RecordingPhase::Error, false},
  };
  for (const auto& [phase, processed] : cases) {
    Fixture f;
    f.start_session(false);
    f.set_phase(phase);
    const std::vector<float> block(160, 0.25f);
    // Three blocks, because the level goes out on every third processed one; fewer would give no
    // level in any phase.
    for (int k = 0; k < 3; ++k) f.feed(block, 1, 16000);
    EXPECT_EQ(f.raw_total(), processed ? 480u : 0u) << static_cast<int>(phase);
    EXPECT_EQ(f.callback_count, processed ? 3u : 0u);
    EXPECT_EQ(f.shell.payloads("audio-level").size(), processed ? 1u : 0u);
  }
}

TEST(ProcessInputBlock, LevelGoesOutEveryThirdBlockFromTheDeviceSamples) {
  Fixture f;
  f.start_session(true);
  // Stereo at 48 kHz: the level is taken over the mono mix before any conversion or processing.
  const std::vector<std::vector<float>> blocks = {
      std::vector<float>(960, 0.9f), {},
      std::vector<float>(960, 0.5f), std::vector<float>(960, 0.1f),
      std::vector<float>(960, 0.1f), {},
  };
  // The third block alone sets the first level: 0.5, untouched by the louder 0.9 before it. The
  // empty second block still advances the count, otherwise the level would come from a later
  // block.
  for (const auto& block : blocks) f.feed(block, 2, 48000);
  EXPECT_EQ(f.callback_count, 6u);
  const auto levels = f.shell.payloads("audio-level");
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_NEAR(std::stod(levels[0]), 0.5, 1e-6);
  EXPECT_EQ(levels[1], "0.0");  // an empty third block reports silence
}

TEST(ProcessInputBlock, AnEmptySlotStillCountsForTheLevel) {
  Fixture f;
  const std::vector<float> block(480, 0.5f);
  // No session was started, so the samples have nowhere to go, yet blocks three and six each
  // report a level.
  for (int k = 0; k < 6; ++k) f.feed(block, 1, 48000);
  EXPECT_EQ(f.shell.payloads("audio-level").size(), 2u);
}

TEST(ProcessInputBlock, RefusesZeroRateOrZeroChannels) {
  const std::pair<std::uint16_t, std::uint32_t> cases[] = {{1, 0}, {0, 48000}, {0, 0}};
  for (const auto& [channels, rate] : cases) {
    Fixture f;
    f.start_session(false);
    const std::vector<float> block(480, 0.5f);
    for (int k = 0; k < 3; ++k) f.feed(block, channels, rate);
    EXPECT_EQ(f.raw_total(), 0u);
    // The refusal comes before the counter moves, so refused blocks do not shift the rhythm of the
    // level. Zero channels are refused here although mix_to_mono alone passes them through.
    EXPECT_EQ(f.callback_count, 0u);
    EXPECT_TRUE(f.shell.payloads("audio-level").empty());
  }
}

TEST(ProcessInputBlock, ABlockOfAnotherRecordingNeverReachesTheSession) {
  Fixture f;
  f.start_session(false, /*session_generation=*/8);  // a newer recording took the slot
  const std::vector<float> block(480, 0.5f);
  for (int k = 0; k < 3; ++k) f.feed(block, 1, 16000);
  EXPECT_EQ(f.raw_total(), 0u);
  EXPECT_EQ(f.sent(), 0u);
  // A stale block must not set up the preprocessor either, as that happens once per session and
  // would fix it to the wrong stream's rate.
  EXPECT_FALSE((*f.slot().lock())->preprocessor_initialized);
  EXPECT_EQ(f.shell.payloads("audio-level").size(), 1u);  // the meter of its own stream goes on
  f.generation = 8;
  f.feed(block, 1, 16000);
  // 480 and not 1920: the three earlier blocks are not made up for once the generations match.
  EXPECT_EQ(f.raw_total(), 480u);
}

TEST(ProcessInputBlock, StereoAtSixteenKilohertzIsMixedWithoutAResampler) {
  Fixture f;
  auto received = f.start_session(false);
  ::testing::internal::CaptureStdout();
  // Six samples are three frames, averaged to 0.3, -0.5 and 0.3; the sample count of the finished
  // recording therefore is 3.
  f.feed({0.2f, 0.4f, -1.0f, 0.0f, 0.3f, 0.3f}, 2, 16000);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("AudioPreprocessor"), std::string::npos);
  EXPECT_FALSE((*f.slot().lock())->preprocessor.has_value());
  const FinalizedRecording done = f.finish();
  EXPECT_EQ(done.sample_count, 3u);
  const std::vector<float> queued = received->samples();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_FLOAT_EQ(queued[0], 0.3f);
  EXPECT_FLOAT_EQ(queued[1], -0.5f);
  EXPECT_FLOAT_EQ(queued[2], 0.3f);
}

TEST(ProcessInputBlock, FortyEightKilohertzReleasesAChunkEverySecondBlock) {
  Fixture f;
  auto received = f.start_session(false);
  ::testing::internal::CaptureStdout();
  const std::vector<float> block(480, 0.1f);
  for (int k = 0; k < 5; ++k) f.feed(block, 1, 48000);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("AudioPreprocessor: 48000Hz → 16000Hz (sinc), chunk 960samples"),
            std::string::npos);
  // Raw samples are counted after resampling: of 5 * 480 = 2400 device samples, two chunks of 960
  // give 2 * 320 = 640, and the remaining 480 wait in the resampler's input buffer uncounted.
  EXPECT_EQ(f.raw_total(), 640u);
  EXPECT_EQ(f.sent(), 640u);
  EXPECT_EQ((*f.slot().lock())->preprocessor->input_buffer.size(), 480u);
  EXPECT_EQ(f.callback_count, 5u);
  f.finish();
  const auto chunks = received->copy();
  // At least two, since finalisation may add the waiting tail as a further chunk; just the first
  // two are fixed here.
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], 320u);
  EXPECT_EQ(chunks[1], 320u);
}

TEST(ProcessInputBlock, WithProcessingOnlyWholeFramesAreQueued) {
  struct Case {
    std::uint32_t rate;
    std::size_t block;
    int blocks;
    std::vector<std::size_t> queued;  // chunks sent while recording
    std::size_t waiting;              // left in the accumulator
    std::size_t flushed;              // the tail that finalisation brings out
  };
  // With 250-sample blocks: 250 queues 160 and keeps 90, 340 queues 320 as one chunk and keeps 20,
  // 270 queues 160 and keeps 110. That 110 comes out at the end as a short chunk, not filled up to
  // a whole frame.
  const Case cases[] = {
      // 10 ms blocks at 44.1 kHz: every second block completes an 882-sample chunk (320 out).
      // The seventh block stays in the resampler: ceil(441 * 16000 / 44100) = 160 at the end.
      {44100, 441, 7, {320, 320, 320}, 0, 160},
      {16000, 250, 3, {160, 320, 160}, 110, 110},
      {16000, 100, 3, {160}, 140, 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Fixture f;
    auto received = f.start_session(true);
    for (int k = 0; k < c.blocks; ++k) f.feed(std::vector<float>(c.block, 0.05f), 1, c.rate);
    EXPECT_EQ((*f.slot().lock())->frame_accumulator.size(), c.waiting);
    std::size_t total = 0;
    for (std::size_t n : c.queued) total += n;
    EXPECT_EQ(f.sent(), total);
    // Samples waiting in the accumulator are in neither counter, so raw and sent agree as long as
    // nothing is dropped.
    EXPECT_EQ(f.raw_total(), total);
    f.finish();
    std::vector<std::size_t> expected = c.queued;
    expected.push_back(c.flushed);
    EXPECT_EQ(received->copy(), expected);
  }
}

TEST(ProcessInputBlock, WithoutProcessingBlocksAreQueuedAsTheyCome) {
  Fixture f;
  auto received = f.start_session(false);
  // Sizes that are no multiple of a frame, one of them far below it, show that nothing is held
  // back or regrouped.
  for (std::size_t n : {250u, 7u, 1000u}) f.feed(std::vector<float>(n, 0.05f), 1, 16000);
  f.finish();
  const std::vector<std::size_t> expected = {250, 7, 1000};
  EXPECT_EQ(received->copy(), expected);
}

TEST(ProcessInputBlock, FullQueueDropsTheBlockButCountsItAsRaw) {
  Fixture f;
  // A worker that reads nothing until released, so the queue fills up.
  auto release = std::make_shared<std::binary_semaphore>(0);
  *f.slot().lock() = create_recording_session_with(
      f.runtime, false, 7, [release](AudioReceiver rx, SharedCounter, SharedCounter) {
        testing::wait_at(*release, "the test releasing the worker");
        while (auto message = rx.recv()) {
          if (message->end) break;
        }
        return EncoderOutput{};
      });
  const std::vector<float> block(160, 0.05f);
  ::testing::internal::CaptureStderr();
  for (int k = 0; k < 103; ++k) f.feed(block, 1, 16000);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.raw_total(), 103u * 160u);
  // The worker has read nothing yet, so exactly the queue's capacity was accepted; the three
  // blocks beyond it are dropped with one warning each.
  EXPECT_EQ(f.sent(), kEncoderQueueCapacity * 160u);
  std::size_t warnings = 0;
  for (std::size_t at = 0; (at = err.find("WARNING: Audio channel full, dropped 160 samples!",
                                          at)) != std::string::npos;
       ++at) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 3u);
  // Must come before finish(), which needs the worker to read the queue to its end.
  release->release();
  const FinalizedRecording done = f.finish();
  // The duration follows the samples that were queued, 16000 / 16000 = 1 second, while the sample
  // count below includes the dropped blocks: 103 * 160 = 16480.
  EXPECT_DOUBLE_EQ(done.duration_secs, 100 * 160 / 16000.0);
  EXPECT_EQ(done.sample_count, 103u * 160u);
}

TEST(ProcessInputBlock, FallsBackToLinearWhenNoResamplerCanBeBuilt) {
  Fixture f;
  f.start_session(false);
  ::testing::internal::CaptureStderr();
  std::vector<float> block(4800, 0.0f);
  for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<float>(k % 3);
  f.feed(block, 1, 16001);  // coprime with 16 kHz: no practical FFT block exists
  // The second block shows that a failed creation is remembered: it goes straight to linear
  // resampling without another error.
  f.feed(block, 1, 16001);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("AudioPreprocessor init failed: Failed to create resampler: "),
            std::string::npos);
  EXPECT_EQ(err.find("init failed", err.find("init failed") + 1), std::string::npos)
      << "creation is tried once per session";
  // The flag records that creation was attempted, not that it succeeded.
  EXPECT_TRUE((*f.slot().lock())->preprocessor_initialized);
  // Linear resampling treats each block on its own and carries nothing over, so two equal blocks
  // give exactly twice the count of one.
  const auto expected = linear(block, 16001).size();
  EXPECT_EQ(f.raw_total(), 2 * expected);
}

}  // namespace
}  // namespace tavrik
