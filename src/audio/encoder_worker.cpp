#include "audio/encoder_worker.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "audio/ogg_opus_writer.h"
#include "audio/opus_frame_encoder.h"
#include "base/log.h"

namespace tavrik {

namespace {

constexpr std::size_t kPacketBufferBytes = 4000;
constexpr std::uint64_t kGranulePerFrame = FRAME_SAMPLES * 3;  // 20 ms in 48 kHz samples

void add_to(const SharedCounter& counter, std::uint64_t amount) {
  if (counter) counter->with([&](std::uint64_t& v) { v += amount; });
}

}  // namespace

struct EncoderWorker::Impl {
  explicit Impl(OpusFrameEncoder enc) : encoder(std::move(enc)) {}
  OpusFrameEncoder encoder;
  OggOpusWriter stream;
  std::array<std::int16_t, FRAME_SAMPLES> pcm{};
  std::array<std::uint8_t, kPacketBufferBytes> packet{};
};

std::expected<EncoderWorker, std::string> EncoderWorker::create(
    std::unique_ptr<SpeechDetector> detector, SharedCounter samples_sent,
    SharedCounter speech_chunks, std::uint32_t silence_ms) {
  auto encoder = OpusFrameEncoder::create();
  if (!encoder) return std::unexpected(encoder.error());
  if (auto r = encoder->set_bitrate(32000); !r) {
    log::error("Warning: Failed to set Opus bitrate: {}", r.error());
  }
  if (auto r = encoder->set_vbr(true); !r) {
    log::error("Warning: Failed to enable Opus VBR: {}", r.error());
  }
  if (auto r = encoder->set_complexity(10); !r) {
    log::error("Warning: Failed to set Opus complexity: {}", r.error());
  }
  log::info("Opus encoder: Audio mode, 32kbps VBR, complexity 10");

  EncoderWorker worker(std::make_unique<Impl>(std::move(*encoder)));
  worker.detector_ = std::move(detector);
  worker.samples_sent_ = std::move(samples_sent);
  worker.speech_chunks_ = std::move(speech_chunks);
  worker.frame_buffer_.reserve(2 * FRAME_SAMPLES);
  worker.max_silent_frames_ = silence_ms / 20;
  worker.granule_position_ = OPUS_PRE_SKIP;
  return worker;
}

EncoderWorker::EncoderWorker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EncoderWorker::EncoderWorker(EncoderWorker&&) noexcept = default;
EncoderWorker& EncoderWorker::operator=(EncoderWorker&&) noexcept = default;
EncoderWorker::~EncoderWorker() = default;

void EncoderWorker::score(std::span<const float> chunk) {
  if (!detector_) {
    const std::size_t n = chunk.size();
    if (n >= VAD_WINDOW_SAMPLES) {
      add_to(speech_chunks_, n / VAD_WINDOW_SAMPLES);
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
    if (!previous) {
      // Onset: the frames just before it are not yet encoded, so they can still be kept.
      const std::size_t marked = std::min(SPEECH_ONSET_PREROLL_FRAMES, delay_flags_.size());
      std::fill(delay_flags_.end() - static_cast<std::ptrdiff_t>(marked), delay_flags_.end(), true);
    }
  }
}

void EncoderWorker::push_frame(std::vector<float> frame, bool speech) {
  delay_frames_.push_back(std::move(frame));
  delay_flags_.push_back(speech);
  if (delay_frames_.size() < DELAY_LINE_FRAMES) return;
  std::vector<float> oldest = std::move(delay_frames_.front());
  const bool flag = delay_flags_.front();
  delay_frames_.pop_front();
  delay_flags_.pop_front();
  apply_silence_rule(oldest, flag);
}

void EncoderWorker::apply_silence_rule(const std::vector<float>& frame, bool speech) {
  if (speech) {
    silence_run_ = 0;
    encode_opus_frame(frame, false);
    return;
  }
  ++silence_run_;
  if (silence_run_ <= max_silent_frames_) {
    encode_opus_frame(frame, false);
  } else {
    ++mid_skipped_;
  }
}

void EncoderWorker::handle_chunk(std::span<const float> chunk) {
  score(chunk);
  frame_buffer_.insert(frame_buffer_.end(), chunk.begin(), chunk.end());
  std::size_t taken = 0;
  while (frame_buffer_.size() - taken >= FRAME_SAMPLES) {
    const auto first = frame_buffer_.begin() + static_cast<std::ptrdiff_t>(taken);
    push_frame(std::vector<float>(first, first + FRAME_SAMPLES), detector_ ? latest_speech_ : true);
    taken += FRAME_SAMPLES;
  }
  frame_buffer_.erase(frame_buffer_.begin(),
                      frame_buffer_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void EncoderWorker::encode_opus_frame(std::span<const float> frame, bool last) {
  impl_->pcm.fill(0);
  const std::size_t count = std::min(frame.size(), FRAME_SAMPLES);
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
  if (!frame_buffer_.empty()) {
    std::vector<float> last(FRAME_SAMPLES, 0.0f);
    std::copy(frame_buffer_.begin(), frame_buffer_.end(), last.begin());
    frame_buffer_.clear();
    push_frame(std::move(last), detector_ ? latest_speech_ : true);
  }

  const std::size_t n = delay_frames_.size();
  std::size_t kept = 0;
  for (std::size_t i = n; i-- > 0;) {
    if (delay_flags_[i]) {
      kept = std::min(n, i + 3);
      break;
    }
  }
  const std::size_t trimmed = n - kept;
  if (trimmed > 0) {
    log::info("Trailing buffer: {} frames total, trimming {} frames ({:.2f}s) of trailing silence",
              n, trimmed, static_cast<double>(trimmed) * 0.02);
  }
  for (std::size_t i = 0; i < kept; ++i) apply_silence_rule(delay_frames_[i], delay_flags_[i]);
  delay_frames_.clear();
  delay_flags_.clear();

  const std::vector<float> silence(FRAME_SAMPLES, 0.0f);
  encode_opus_frame(silence, true);

  const std::uint64_t sent = samples_sent_ ? samples_sent_->copy() : 0;
  log::info(
      "Opus encoder: {} frames ({:.1f}s), {} mid-silence skipped ({:.1f}s), {} end-trimmed "
      "({:.1f}s)",
      frames_encoded_, static_cast<double>(sent) / 16000.0, mid_skipped_,
      static_cast<double>(mid_skipped_) * 0.02, trimmed, static_cast<double>(trimmed) * 0.02);
  return EncoderOutput{impl_->stream.take_bytes(), trimmed * FRAME_SAMPLES};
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
    if (!message->has_value()) return worker->finish();
    worker->handle_chunk(**message);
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
