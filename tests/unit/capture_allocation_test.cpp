// The work the capture callback does for a block allocates nothing once the buffers of its stream
// and session have grown to the stream's blocks, whatever the format, channel count and
// processing setting: counted on the calling thread (the audio layer's stream thread in the
// application) by a counting front on the heap allocator. One exception lies outside our code:
// rates whose ratio to 16 kHz has a prime factor above 5 (44.1 kHz: 441 / 160) need FFT lengths
// that kissfft handles with its generic butterfly, which takes a small scratch buffer from the heap
// on every pass.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "audio/capture_thread.h"
#include "audio/input_processing.h"
#include "core/app_state.h"
#include "dictation/history.h"
#include "support/allocation_counter.h"
#include "support/fake_services.h"
#include "support/manual_runtime.h"

namespace tavrik {
namespace {

using platform::SampleFormat;

// Counts level events without recording them, so that the shell allocates nothing either.
class LevelCountingShell : public testing::FakeShell {
 public:
  void emit_each(const char*, float) override { levels.fetch_add(1); }
  std::atomic<int> levels{0};
};

struct Case {
  const char* name;
  SampleFormat format;
  std::uint32_t rate;
  std::uint16_t channels;
  bool agc;
  bool with_session;
  // Frames of each piece the layer hands over (the audio server's 60); 0: whole 10 ms blocks.
  std::size_t piece_frames = 0;
};

// 10 ms of a tone in every channel, in the device's sample format.
struct Block {
  std::vector<float> f32;
  std::vector<std::int16_t> i16;
  std::vector<std::uint16_t> u16;
  // Samples [at, at + n) of the block.
  platform::InputBlock view(SampleFormat format, std::size_t at, std::size_t n) const {
    if (format == SampleFormat::I16) return std::span<const std::int16_t>(i16).subspan(at, n);
    if (format == SampleFormat::U16) return std::span<const std::uint16_t>(u16).subspan(at, n);
    return std::span<const float>(f32).subspan(at, n);
  }
};

Block tone_block(std::uint32_t rate, std::uint16_t channels, std::size_t index) {
  Block b;
  const std::size_t frames = rate / 100;
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(index * frames + f) / rate;
    const float x = 0.3f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * t));
    for (std::uint16_t c = 0; c < channels; ++c) {
      b.f32.push_back(x);
      b.i16.push_back(static_cast<std::int16_t>(x * 32767));
      b.u16.push_back(static_cast<std::uint16_t>(x * 32767 + 32768));
    }
  }
  return b;
}

TEST(CaptureCallback, AllocatesNothingPerBlock) {
  const Case cases[] = {
      {"F32 stereo at 48 kHz, processing on", SampleFormat::F32, 48000, 2, true, true},
      {"I16 mono at 16 kHz, processing off", SampleFormat::I16, 16000, 1, false, true},
      {"U16 stereo at 32 kHz, processing on", SampleFormat::U16, 32000, 2, true, true},
      {"F32 mono at 8 kHz, processing off", SampleFormat::F32, 8000, 1, false, true},
      {"F32 mono at 16001 Hz, the linear fallback", SampleFormat::F32, 16001, 1, true, true},
      {"F32 stereo at 48 kHz, no session in the slot", SampleFormat::F32, 48000, 2, true, false},
      {"F32 stereo at 48 kHz in the server's 60-frame pieces", SampleFormat::F32, 48000, 2, true,
       true, 60},
      {"I16 mono at 32 kHz in 70-frame pieces", SampleFormat::I16, 32000, 1, false, true, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeServices fakes;
    LevelCountingShell shell;
    const platform::Services services = testing::services_with(fakes, {.shell = &shell});
    testing::ManualRuntime runtime;
    auto state = std::make_shared<AppState>(AppConfig{});
    auto session_slot = std::make_shared<SessionSlot>();
    state->phase = static_cast<std::uint8_t>(RecordingPhase::Recording);
    auto taken = std::make_shared<std::atomic<std::uint64_t>>(0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    if (c.with_session) {
      *session_slot->lock() = create_recording_session_with(
          runtime, c.agc, 1, [taken](AudioReceiver rx, SharedCounter, SharedCounter) {
            while (auto message = rx.recv()) {
              if (message->end) break;
              taken->fetch_add(message->samples.size());
            }
            return EncoderOutput{};
          });
    }
    CaptureCallbackContext context{
        .app = AppHandle{services, runtime, state},
        .session_slot = session_slot,
        .probe = std::make_shared<StreamStartupProbe>(),
        .sample_rate = c.rate,
        .channels = c.channels,
        .generation = 1,
    };
    reserve_block_buffers(context);

    std::vector<Block> blocks;
    for (std::size_t i = 0; i < 40; ++i) blocks.push_back(tone_block(c.rate, c.channels, i));
    auto deliver = [&](const Block& block) {
      const std::size_t size = block.f32.size();
      const std::size_t piece = c.piece_frames ? c.piece_frames * c.channels : size;
      for (std::size_t at = 0; at < size; at += piece) {
        on_input_block(context, block.view(c.format, at, std::min(piece, size - at)));
      }
    };
    auto sent = [&] {
      auto slot = session_slot->lock();
      return slot->has_value() ? (*slot)->samples_sent->load() : 0;
    };
    // The worker keeps up between rounds, so that no block meets a full queue.
    auto drained = [&] {
      while (sent() - taken->load() > kEncoderWakeBatch * kChunkReserveSamples) {
        std::this_thread::yield();
      }
    };

    // The first blocks build the converter and grow what has to grow.
    for (std::size_t i = 0; i < 10; ++i) deliver(blocks[i]);
    drained();
    std::size_t allocations = 0;
    for (int round = 0; round < 20; ++round) {
      testing::AllocationCounter counter;
      for (std::size_t i = 0; i < 10; ++i) {
        deliver(blocks[10 + (round * 10 + i) % 30]);
      }
      allocations += counter.count();
      drained();
    }
    session_slot->lock()->reset();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(allocations, 0u);
    // The whole path ran: the level every third block, and samples into the queue.
    EXPECT_EQ(shell.levels.load(), 210 / 3);
    if (c.with_session) {
      EXPECT_GT(taken->load(), 0u);
    }
  }
}

}  // namespace
}  // namespace tavrik
