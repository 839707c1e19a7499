#include "audio/recording_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/log.h"

namespace tavrik {

std::optional<EncoderOutput> EncoderThread::join() {
  std::unique_lock lock(outcome_->mutex);
  outcome_->ended.wait(lock, [&] { return outcome_->finished; });
  return std::move(outcome_->output);
}

RecordingSession create_recording_session_with(AsyncRuntime& runtime, bool enable_agc,
                                               std::uint64_t generation, EncoderBody body) {
  RecordingSession session;
  auto [tx, rx] = make_bounded_queue<AudioMessage>(ENCODER_QUEUE_CAPACITY);
  session.audio_tx = std::move(tx);
  session.samples_sent = std::make_shared<Guarded<std::uint64_t>>(0);
  session.speech_chunks = std::make_shared<Guarded<std::uint64_t>>(0);
  session.raw_samples =
      std::make_unique<Guarded<RawSampleBuffer>>(RawSampleBuffer(RAW_BUFFER_CAPACITY));

  session.processor = std::make_unique<Guarded<std::optional<VoiceProcessor>>>();
  if (enable_agc) {
    auto processor = VoiceProcessor::create();
    if (processor) {
      *session.processor->lock() = std::move(*processor);
      log::info("{}", VoiceProcessor::describe());
    } else {
      // Without the module the blocks pass unprocessed, as they would with processing off.
      log::error("Audio processing unavailable: {}", processor.error());
    }
  } else {
    log::info("Audio processing disabled by user setting");
  }

  auto outcome = std::make_shared<EncoderThread::Outcome>();
  const bool started = runtime.spawn_thread(
      "encoder", [body = std::move(body), rx = std::move(rx), sent = session.samples_sent,
                  speech = session.speech_chunks, outcome](std::stop_token) mutable {
        std::optional<EncoderOutput> output;
        try {
          output = body(std::move(rx), std::move(sent), std::move(speech));
        } catch (...) {
          // Left empty: finalisation reports a recording without Ogg data.
        }
        std::lock_guard lock(outcome->mutex);
        outcome->output = std::move(output);
        outcome->finished = true;
        outcome->ended.notify_all();
      });
  // When the thread could not start, rx went down with its body: the queue is disconnected and
  // every send is refused.
  if (started) session.encoder.emplace(std::move(outcome));

  session.frame_accumulator = std::make_unique<Guarded<std::vector<float>>>();
  session.frame_accumulator->lock()->reserve(2 * PROCESSING_FRAME_SAMPLES);
  session.preprocessor = std::make_unique<Guarded<std::optional<AudioPreprocessor>>>();
  session.processing_enabled = enable_agc;
  session.preprocessor_initialized = false;
  session.generation = generation;
  return session;
}

RecordingSession create_recording_session(AsyncRuntime& runtime, SileroModelCache& model,
                                          bool enable_agc, std::uint64_t generation) {
  return create_recording_session_with(
      runtime, enable_agc, generation,
      [&model](AudioReceiver rx, SharedCounter sent, SharedCounter speech) {
        return run_encoder_worker(model, std::move(rx), std::move(sent), std::move(speech),
                                  MID_SILENCE_KEEP_MS);
      });
}

namespace {

// What is still held in the resampler and the accumulator, brought out as 16 kHz samples.
std::vector<float> flush_conditioning(RecordingSession& session) {
  std::vector<float> tail;
  {
    auto pre = session.preprocessor->lock();
    if (pre->has_value()) {
      auto flushed = (*pre)->flush();
      if (flushed) {
        tail = std::move(*flushed);
      } else {
        log::error("Resampler flush error: {}", flushed.error());
      }
    }
  }
  if (!session.processing_enabled) return tail;

  auto accumulator = session.frame_accumulator->lock();
  auto processor = session.processor->lock();
  if (!processor->has_value()) return tail;
  std::vector<float>& acc = *accumulator;
  acc.insert(acc.end(), tail.begin(), tail.end());
  std::vector<float> out;
  std::array<float, PROCESSING_FRAME_SAMPLES> frame_in{};
  std::array<float, PROCESSING_FRAME_SAMPLES> frame_out{};
  std::size_t used = 0;
  while (used < acc.size()) {
    const std::size_t take = std::min(PROCESSING_FRAME_SAMPLES, acc.size() - used);
    frame_in.fill(0.0f);
    std::copy_n(acc.begin() + static_cast<std::ptrdiff_t>(used), take, frame_in.begin());
    used += take;
    frame_out.fill(0.0f);
    const bool ok = (*processor)->process_frame(frame_in, frame_out).has_value();
    const auto& source = ok ? frame_out : frame_in;
    out.insert(out.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(take));
  }
  acc.clear();
  return out;
}

}  // namespace

FinalizedRecording finalize_recording(RecordingSession session) {
  std::vector<float> tail = flush_conditioning(session);
  if (!tail.empty()) {
    session.raw_samples->lock()->append(tail);
    // The queue may refuse it (full or gone); the count of sent samples never includes the tail.
    (void)session.audio_tx.try_send(AudioMessage(std::move(tail)));
  }
  (void)session.audio_tx.send(AudioMessage(std::nullopt));

  std::optional<EncoderOutput> encoded;
  if (session.encoder) {
    encoded = session.encoder->join();
    session.encoder.reset();
  }
  EncoderOutput output = encoded ? std::move(*encoded) : EncoderOutput{};

  RawSampleBuffer::Contents raw = session.raw_samples->lock()->take();
  const std::uint64_t trimmed = output.trimmed_samples;
  std::uint64_t kept_total = raw.total;
  if (trimmed > 0 && trimmed < raw.total) {
    kept_total -= trimmed;
    const std::size_t cut =
        static_cast<std::size_t>(std::min<std::uint64_t>(trimmed, raw.tail.size()));
    raw.tail.resize(raw.tail.size() - cut);
    log::info("Trimmed {} samples ({:.2f}s) from end of raw audio", trimmed,
              static_cast<double>(trimmed) / 16000.0);
  }

  const std::uint64_t samples_sent = session.samples_sent->copy();
  const std::uint64_t speech_chunks = session.speech_chunks->copy();
  const bool has_speech = speech_chunks >= MIN_SPEECH_CHUNKS;
  log::info("Silero VAD: {} speech chunks detected (min: {}), has_speech: {}", speech_chunks,
            MIN_SPEECH_CHUNKS, has_speech);
  log::info("Raw samples after trim: {} ({:.1f}s at 16kHz)", kept_total,
            static_cast<double>(kept_total) / 16000.0);

  FinalizedRecording recording;
  recording.ogg = std::move(output.ogg_bytes);
  recording.samples = std::move(raw.tail);
  recording.duration_secs = static_cast<double>(samples_sent) / 16000.0;
  recording.has_speech = has_speech;
  recording.raw_sample_count = kept_total;
  return recording;
}

}  // namespace tavrik
