#pragma once
// The per-recording audio state: the queue to the encoder worker and its thread, the counters, the
// raw sample count and the conditioning stages the capture callback uses. One session per
// dictation, never reused. Dropping a session ends its encoder worker without a finished stream and
// without waiting for it; finalize_recording flushes, ends the stream and waits.
//
// The capture callback reaches the session only while holding the recording slot's mutex, and
// finalize_recording only once the session has left the slot, so the conditioning state needs no
// lock of its own. The counters are atomics shared with the encoder worker.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/audio_preprocessor.h"
#include "audio/encoder_worker.h"
#include "audio/voice_processor.h"
#include "infra/async_runtime.h"
#include "infra/guarded.h"

namespace tavrik {

// Room reserved in each slot of the encoder queue and in the session's scratch buffers: far more
// than the 16 kHz output of one device block (a 10 ms block gives 160 to 320 samples).
inline constexpr std::size_t kChunkReserveSamples = 1024;
// Chunks that wake the encoder worker together (50 to 100 ms of audio): it does the same work in
// fewer wake-ups, and a stop still finds at most this many chunks left to score and encode.
inline constexpr std::size_t kEncoderWakeBatch = 5;
// Speech windows a recording needs to count as holding speech.
inline constexpr std::uint64_t kMinSpeechChunks = 6;

// The result of a session's encoder thread. The thread belongs to the runtime, which joins it at
// exit; dropping this handle lets the thread run to its end alone.
class EncoderThread {
 public:
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::optional<EncoderOutput> output;  // empty when the worker threw
  };

  explicit EncoderThread(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}

  // Waits without a time limit for the thread's end. nullopt when it ended without a result.
  std::optional<EncoderOutput> join();

 private:
  std::shared_ptr<Outcome> outcome_;
};

struct RecordingSession {
  AudioSender audio_tx;
  SharedCounter samples_sent;   // samples the queue accepted
  SharedCounter speech_chunks;  // raised by the encoder worker
  // Every conditioned 16 kHz sample, whether or not the queue accepted it, plus the flush tail.
  // Only their number is ever used, so only the number is kept.
  std::uint64_t raw_sample_count = 0;
  std::optional<EncoderThread> encoder;
  std::optional<AudioPreprocessor> preprocessor;
  std::optional<VoiceProcessor> processor;
  std::vector<float> frame_accumulator;  // fewer than 160 samples between two blocks
  std::vector<float> converted;          // scratch: the block at 16 kHz
  std::vector<float> processed;          // scratch: the block after voice processing
  bool processing_enabled = false;
  bool preprocessor_initialized = false;
  // The recording this session belongs to (AppState::recording_generation at its start). A capture
  // callback of another generation never reaches it.
  std::uint64_t generation = 0;
};

// The recording slot: at most one session, locked by the capture callback for the handling of one
// block and by start, stop, cancel and the watchdog to store or take it.
using SessionSlot = Guarded<std::optional<RecordingSession>>;

// Builds a session and starts its encoder thread (running run_encoder_worker with `model`, which
// outlives it) on the runtime. When enable_agc is set, the voice processor is built as well. A
// thread that cannot be started leaves `encoder` empty: the queue is then disconnected and
// finalisation yields no Ogg data.
RecordingSession create_recording_session(AsyncRuntime& runtime, SileroModelCache& model,
                                          bool enable_agc, std::uint64_t generation);

// The same with the encoder thread's body chosen by the caller (tests run a worker without the
// speech model, or one that ends at once).
using EncoderBody = std::function<EncoderOutput(AudioReceiver, SharedCounter, SharedCounter)>;
RecordingSession create_recording_session_with(AsyncRuntime& runtime, bool enable_agc,
                                               std::uint64_t generation, EncoderBody body);

struct FinalizedRecording {
  std::vector<std::uint8_t> ogg;
  // The number of 16 kHz samples of the recording after the end trim.
  std::uint64_t sample_count = 0;
  // Samples accepted by the encoder queue / 16000, before any silence was left out.
  double duration_secs = 0.0;
  bool has_speech = false;
};

// Blocks (on the end marker of a full queue, and on the encoder thread): run it on the blocking
// pool, with a session already taken out of the slot.
FinalizedRecording finalize_recording(RecordingSession session);

}  // namespace tavrik
