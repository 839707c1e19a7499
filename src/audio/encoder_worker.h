#pragma once
// The encoder worker: turns the 16 kHz mono chunks of one recording into an Ogg Opus stream,
// leaving out long pauses and the trailing silence.
//
// One worker runs per recording on its own thread (`run_encoder_worker`). It is the only reader of
// the session's queue and the only owner of its detector, Opus encoder, Ogg stream and delay line.
//
// Frames wait in the delay line until their fate is known, but are encoded as soon as it is
// settled rather than when they leave the line: a frame with a speech frame at or after it can no
// longer change its flag nor be cut by the end trim, so it produces the same packet now as it
// would later. A stop therefore encodes only what is still open (the frames after the newest
// speech), and the stream is byte for byte the one of encoding frames on their way out.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_chunk_queue.h"
#include "audio/silero_vad.h"
#include "base/result.h"

namespace tavrik {

// A counter shared between the session and its worker.
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
inline SharedCounter make_counter(std::uint64_t value = 0) {
  return std::make_shared<std::atomic<std::uint64_t>>(value);
}

inline constexpr std::size_t kEncoderQueueCapacity = 100;
inline constexpr std::uint32_t kMidSilenceKeepMs = 500;
inline constexpr std::size_t kFrameSamples = 320;  // 20 ms at 16 kHz
inline constexpr std::size_t kDelayLineFrames = 51;
inline constexpr std::size_t kSpeechOnsetPrerollFrames = 5;

struct EncoderOutput {
  std::vector<std::uint8_t> ogg_bytes;  // whole stream, or only its completed pages when cut off
  std::uint64_t trimmed_samples = 0;    // whole 320-sample frames left out at the end
};

// The worker's state machine, without the thread and the queue, so that it can be driven directly.
// `detector` null means no speech model: every frame counts as speech.
class EncoderWorker {
 public:
  // Creates the Opus encoder and writes the two header pages. Fails with the Opus error text when
  // the encoder cannot be created (the caller writes the line).
  static Result<EncoderWorker, std::string> create(std::unique_ptr<SpeechDetector> detector,
                                                   SharedCounter samples_sent,
                                                   SharedCounter speech_chunks,
                                                   std::uint32_t silence_ms);

  EncoderWorker(EncoderWorker&&) noexcept;
  EncoderWorker& operator=(EncoderWorker&&) noexcept;
  ~EncoderWorker();

  // Scores one chunk, then cuts it into frames that pass the delay line.
  void handle_chunk(std::span<const float> chunk);
  // End marker: flushes the delay line with the trailing trim and ends the stream.
  EncoderOutput finish();
  // Disconnection: only the pages completed so far, no end of stream, no trim.
  EncoderOutput abandon();

  // Observers for tests and the summary.
  std::uint64_t frames_encoded() const { return frames_encoded_; }
  std::uint64_t mid_skipped() const { return mid_skipped_; }
  // Frames in the delay line (encoded ones included until they would have left it).
  std::size_t delay_line_size() const { return line_size_; }
  std::vector<bool> delay_line_flags() const;
  // Frames of the delay line whose packet is still undecided: what a stop has left to do.
  std::size_t open_frames() const { return line_size_ - settled_; }

 private:
  struct Impl;
  explicit EncoderWorker(std::unique_ptr<Impl> impl);

  void score(std::span<const float> chunk);
  // Frame k of the delay line, 0 being the oldest; the frame being filled is at line_size_.
  std::span<float> frame_at(std::size_t k);
  bool& flag_at(std::size_t k);
  void push_frame(bool speech);
  void settle();
  void apply_silence_rule(std::size_t k);
  void encode_opus_frame(std::span<const float> frame, bool last);

  std::unique_ptr<Impl> impl_;
  std::unique_ptr<SpeechDetector> detector_;
  SharedCounter samples_sent_;
  SharedCounter speech_chunks_;
  std::size_t partial_ = 0;     // samples of the frame being filled
  std::size_t line_first_ = 0;  // ring position of the oldest frame
  std::size_t line_size_ = 0;
  std::size_t settled_ = 0;          // oldest frames already through the silence rule
  std::uint64_t frames_cut_ = 0;     // frames pushed since the start; the newest is frames_cut_ - 1
  std::uint64_t newest_speech_ = 0;  // frame number + 1 of the newest speech frame; 0: none
  bool latest_speech_ = false;
  std::uint64_t silence_run_ = 0;
  std::uint64_t max_silent_frames_ = 0;
  std::uint64_t granule_position_ = 0;
  std::uint64_t frames_encoded_ = 0;
  std::uint64_t mid_skipped_ = 0;
};

// Body of the encoder thread: builds the detector (`create_silero_vad` from `model`) and the
// encoder, then reads `rx` until the end marker (full stream) or disconnection (completed pages
// only).
EncoderOutput run_encoder_worker(SileroModelCache& model, AudioReceiver rx,
                                 SharedCounter samples_sent, SharedCounter speech_chunks,
                                 std::uint32_t silence_ms);

// The same with a detector chosen by the caller (null: no speech model).
EncoderOutput run_encoder_worker_with(std::unique_ptr<SpeechDetector> detector, AudioReceiver rx,
                                      SharedCounter samples_sent, SharedCounter speech_chunks,
                                      std::uint32_t silence_ms);

}  // namespace tavrik
