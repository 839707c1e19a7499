#include "audio/encoder_worker.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "audio/ogg_opus_writer.h"
#include "audio/opus_frame_encoder.h"
#include "base/log.h"
#include "base/result.h"

namespace tavrik {

namespace {

constexpr std::size_t kPacketBufferBytes = 4000;
constexpr std::uint64_t kGranulePerFrame = kFrameSamples * 3;  // 20 ms in 48 kHz samples

void add_to(const SharedCounter& counter, std::uint64_t amount) {
  if (counter) counter->fetch_add(amount);
}

}  // namespace

struct EncoderWorker::Impl {
  explicit Impl(OpusFrameEncoder enc) : encoder(std::move(enc)) {}
  OpusFrameEncoder encoder;
  OggOpusWriter stream;
  // The delay line as a ring: room for every frame it may hold, the one being cut included.
  std::array<std::array<float, kFrameSamples>, kDelayLineFrames> frames{};
  std::array<bool, kDelayLineFrames> flags{};
  std::array<std::int16_t, kFrameSamples> pcm{};
  std::array<std::uint8_t, kPacketBufferBytes> packet{};
};

Result<EncoderWorker, std::string> EncoderWorker::create(std::unique_ptr<SpeechDetector> detector,
                                                         SharedCounter samples_sent,
                                                         SharedCounter speech_chunks,
                                                         std::uint32_t silence_ms) {
  auto encoder = TRY(OpusFrameEncoder::create());
  if (auto r = encoder.set_bitrate(32000); !r) {
    log::error("Warning: Failed to set Opus bitrate: {}", r.error());
  }
  if (auto r = encoder.set_vbr(true); !r) {
    log::error("Warning: Failed to enable Opus VBR: {}", r.error());
  }
  if (auto r = encoder.set_complexity(10); !r) {
    log::error("Warning: Failed to set Opus complexity: {}", r.error());
  }
  log::info("Opus encoder: Audio mode, 32kbps VBR, complexity 10");

  EncoderWorker worker(std::make_unique<Impl>(std::move(encoder)));
  worker.detector_ = std::move(detector);
  worker.samples_sent_ = std::move(samples_sent);
  worker.speech_chunks_ = std::move(speech_chunks);
  worker.max_silent_frames_ = silence_ms / 20;
  worker.granule_position_ = kOpusPreSkip;
  return worker;
}

EncoderWorker::EncoderWorker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EncoderWorker::EncoderWorker(EncoderWorker&&) noexcept = default;
EncoderWorker& EncoderWorker::operator=(EncoderWorker&&) noexcept = default;
EncoderWorker::~EncoderWorker() = default;

std::span<float> EncoderWorker::frame_at(std::size_t k) {
  return impl_->frames[(line_first_ + k) % kDelayLineFrames];
}

bool& EncoderWorker::flag_at(std::size_t k) {
  return impl_->flags[(line_first_ + k) % kDelayLineFrames];
}

std::vector<bool> EncoderWorker::delay_line_flags() const {
  std::vector<bool> flags;
  for (std::size_t k = 0; k < line_size_; ++k) {
    flags.push_back(impl_->flags[(line_first_ + k) % kDelayLineFrames]);
  }
  return flags;
}

void EncoderWorker::score(std::span<const float> chunk) {
  if (!detector_) {
    const std::size_t n = chunk.size();
    if (n >= kVadWindowSamples) {
      add_to(speech_chunks_, n / kVadWindowSamples);
    } else if (n > 0) {
      add_to(speech_chunks_, 1);
    }
    return;
  }
  auto results = detector_->process_chunk(chunk);
  if (!results) {
    log::error("Silero VAD error: {}", results.error());
    return;
  }
  for (const VadWindowResult& result : *results) {
    const bool previous = std::exchange(latest_speech_, result.is_speech);
    if (!result.is_speech) continue;
    add_to(speech_chunks_, 1);
    if (!previous && line_size_ > 0) {
      // Onset: the frames just before it are not yet encoded, so they can still be kept.
      const std::size_t marked = std::min(kSpeechOnsetPrerollFrames, line_size_);
      for (std::size_t k = line_size_ - marked; k < line_size_; ++k) flag_at(k) = true;
      newest_speech_ = frames_cut_;
    }
  }
  settle();
}

void EncoderWorker::push_frame(bool speech) {
  flag_at(line_size_) = speech;
  ++line_size_;
  ++frames_cut_;
  if (speech) newest_speech_ = frames_cut_;
  if (line_size_ == kDelayLineFrames) {
    // The oldest frame leaves the line; it went through the silence rule already if settled.
    if (settled_ > 0) {
      --settled_;
    } else {
      apply_silence_rule(0);
    }
    line_first_ = (line_first_ + 1) % kDelayLineFrames;
    --line_size_;
  }
  settle();
}

// A frame is settled once a speech frame at or after it is in the line: the end trim keeps every
// frame up to two past the newest speech frame, and a frame that leaves the line before the end is
// never trimmed. Its flag is final by then: a non-speech frame before a speech frame is either
// older than the onset look-back, or the onset that made the later frame speech re-marked it.
// Frames settle oldest first, so the silence rule sees them in their order.
void EncoderWorker::settle() {
  while (settled_ < line_size_ && newest_speech_ > frames_cut_ - line_size_ + settled_) {
    apply_silence_rule(settled_);
    ++settled_;
  }
}

void EncoderWorker::apply_silence_rule(std::size_t k) {
  if (flag_at(k)) {
    silence_run_ = 0;
    encode_opus_frame(frame_at(k), false);
    return;
  }
  ++silence_run_;
  if (silence_run_ <= max_silent_frames_) {
    encode_opus_frame(frame_at(k), false);
  } else {
    ++mid_skipped_;
  }
}

void EncoderWorker::handle_chunk(std::span<const float> chunk) {
  score(chunk);
  while (!chunk.empty()) {
    const std::size_t take = std::min(kFrameSamples - partial_, chunk.size());
    std::copy_n(chunk.begin(), take, frame_at(line_size_).begin() + partial_);
    partial_ += take;
    chunk = chunk.subspan(take);
    if (partial_ == kFrameSamples) {
      partial_ = 0;
      push_frame(detector_ ? latest_speech_ : true);
    }
  }
}

void EncoderWorker::encode_opus_frame(std::span<const float> frame, bool last) {
  impl_->pcm.fill(0);
  const std::size_t count = std::min(frame.size(), kFrameSamples);
  for (std::size_t i = 0; i < count; ++i) {
    const float scaled = std::clamp(frame[i] * 32767.0f, -32768.0f, 32767.0f);
    // A NaN sample would make the conversion undefined; it is encoded as silence.
    impl_->pcm[i] = scaled == scaled ? static_cast<std::int16_t>(scaled) : 0;
  }
  auto size = impl_->encoder.encode(impl_->pcm, impl_->packet);
  if (!size) {
    log::error("Opus encode error: {}", size.error());
    // Without its closing packet the stream still keeps the audio of its open page.
    if (last) impl_->stream.flush();
    return;
  }
  granule_position_ += kGranulePerFrame;
  impl_->stream.write_audio_packet(std::span(impl_->packet.data(), *size), granule_position_, last);
  ++frames_encoded_;
}

EncoderOutput EncoderWorker::finish() {
  if (partial_ > 0) {
    const std::span<float> last = frame_at(line_size_);
    std::fill(last.begin() + partial_, last.end(), 0.0f);
    partial_ = 0;
    push_frame(detector_ ? latest_speech_ : true);
  }

  const std::size_t n = line_size_;
  const std::uint64_t first = frames_cut_ - n;
  std::size_t kept = 0;
  if (newest_speech_ > first) {
    const auto newest = static_cast<std::size_t>(newest_speech_ - 1 - first);
    kept = std::min(n, newest + 3);
  }
  const std::size_t trimmed = n - kept;
  if (trimmed > 0) {
    log::info("Trailing buffer: {} frames total, trimming {} frames ({:.2f}s) of trailing silence",
              n, trimmed, static_cast<double>(trimmed) * 0.02);
  }
  // Settled frames are always among the kept ones.
  for (std::size_t k = settled_; k < kept; ++k) apply_silence_rule(k);
  line_first_ = (line_first_ + line_size_) % kDelayLineFrames;
  line_size_ = 0;
  settled_ = 0;

  static constexpr std::array<float, kFrameSamples> kSilence{};
  encode_opus_frame(kSilence, true);

  const std::uint64_t sent = samples_sent_ ? samples_sent_->load() : 0;
  log::info(
      "Opus encoder: {} frames ({:.1f}s), {} mid-silence skipped ({:.1f}s), {} end-trimmed "
      "({:.1f}s)",
      frames_encoded_, static_cast<double>(sent) / 16000.0, mid_skipped_,
      static_cast<double>(mid_skipped_) * 0.02, trimmed, static_cast<double>(trimmed) * 0.02);
  return EncoderOutput{impl_->stream.take_bytes(), trimmed * kFrameSamples};
}

EncoderOutput EncoderWorker::abandon() { return EncoderOutput{impl_->stream.take_bytes(), 0}; }

EncoderOutput run_encoder_worker_with(std::unique_ptr<SpeechDetector> detector, AudioReceiver rx,
                                      SharedCounter samples_sent, SharedCounter speech_chunks,
                                      std::uint32_t silence_ms) {
  auto worker = EncoderWorker::create(std::move(detector), std::move(samples_sent),
                                      std::move(speech_chunks), silence_ms);
  if (!worker) {
    log::error("Failed to create Opus encoder: {}", worker.error());
    return {};  // rx goes with this frame, so later offers see a disconnected queue
  }
  while (true) {
    std::optional<AudioMessage> message = rx.recv();
    if (!message) return worker->abandon();
    if (message->end) return worker->finish();
    worker->handle_chunk(message->samples);
  }
}

EncoderOutput run_encoder_worker(SileroModelCache& model, AudioReceiver rx,
                                 SharedCounter samples_sent, SharedCounter speech_chunks,
                                 std::uint32_t silence_ms) {
  std::unique_ptr<SpeechDetector> detector = create_silero_vad(model);
  return run_encoder_worker_with(std::move(detector), std::move(rx), std::move(samples_sent),
                                 std::move(speech_chunks), silence_ms);
}

}  // namespace tavrik
