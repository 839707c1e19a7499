#pragma once
// The per-recording audio state: the queue to the encoder worker and its thread, the counters, the
// raw sample tail and the conditioning stages the capture callback uses. One session per dictation,
// never reused. Dropping a session ends its encoder worker without a finished stream and without
// waiting for it; finalize_recording flushes, ends the stream and waits.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio/audio_preprocessor.h"
#include "audio/encoder_worker.h"
#include "audio/raw_sample_buffer.h"
#include "audio/voice_processor.h"
#include "core/guarded.h"

namespace tavrik {

// Samples of raw audio kept at the end of a recording (120 s at 16 kHz), allocated at once.
inline constexpr std::size_t RAW_BUFFER_CAPACITY = 1'920'000;
// Speech windows a recording needs to count as holding speech.
inline constexpr std::uint64_t MIN_SPEECH_CHUNKS = 6;

// The encoder thread and its result. Dropping the handle lets the thread run to its end alone.
class EncoderThread {
 public:
  EncoderThread() = default;
  EncoderThread(std::thread thread, std::shared_ptr<std::optional<EncoderOutput>> result);
  EncoderThread(EncoderThread&&) noexcept = default;
  EncoderThread& operator=(EncoderThread&& other) noexcept;
  ~EncoderThread();

  // Waits without a time limit. nullopt when the thread ended without a result (it threw).
  std::optional<EncoderOutput> join();

 private:
  std::thread thread_;
  std::shared_ptr<std::optional<EncoderOutput>> result_;
};

struct RecordingSession {
  AudioSender audio_tx;
  SharedCounter samples_sent;   // samples the queue accepted
  SharedCounter speech_chunks;  // raised by the encoder worker
  std::unique_ptr<Guarded<RawSampleBuffer>> raw_samples;
  std::optional<EncoderThread> encoder;
  std::unique_ptr<Guarded<std::optional<AudioPreprocessor>>> preprocessor;
  std::unique_ptr<Guarded<std::optional<VoiceProcessor>>> processor;
  std::unique_ptr<Guarded<std::vector<float>>> frame_accumulator;
  bool processing_enabled = false;
  bool preprocessor_initialized = false;
  // The recording this session belongs to (AppState::recording_generation at its start). A capture
  // callback of another generation never reaches it.
  std::uint64_t generation = 0;
};

// The recording slot of AppState: at most one session, locked by the capture callback for the
// handling of one block and by start, stop, cancel and the watchdog to store or take it.
using SessionSlot = Guarded<std::optional<RecordingSession>>;

// Builds a session and starts its encoder thread (running run_encoder_worker). When enable_agc is
// set, the voice processor is built as well. A thread that cannot be started leaves `encoder`
// empty: the queue is then disconnected and finalisation yields no Ogg data.
RecordingSession create_recording_session(bool enable_agc, std::uint64_t generation);

// The same with the encoder thread's body chosen by the caller (tests run a worker without the
// speech model, or one that ends at once).
using EncoderBody = std::function<EncoderOutput(AudioReceiver, SharedCounter, SharedCounter)>;
RecordingSession create_recording_session_with(bool enable_agc, std::uint64_t generation,
                                               EncoderBody body);

struct FinalizedRecording {
  std::vector<std::uint8_t> ogg;
  // The last RAW_BUFFER_CAPACITY samples of the recording after the end trim (16 kHz mono).
  std::vector<float> samples;
  // Samples accepted by the encoder queue / 16000, before any silence was left out.
  double duration_secs = 0.0;
  bool has_speech = false;
  // Every raw sample of the recording after the end trim; equals samples.size() for recordings up
  // to 120 s, and goes on counting past the kept tail.
  std::uint64_t raw_sample_count = 0;
};

// Blocks (on the end marker of a full queue, and on the encoder thread): run it on the blocking
// pool, with a session already taken out of the slot.
FinalizedRecording finalize_recording(RecordingSession session);

}  // namespace tavrik
