/*
 * Builds the state of one recording, runs its encoder on a runtime thread and turns what both
 * leave behind into the final result. Samples travel through the audio queue to the encoder body,
 * and its output comes back through an Outcome shared by thread and session. Finalisation depends
 * on its order: flush the conditioning stages, send the tail, send the end marker, wait for the
 * thread, and only then read the counters.
 */
#include "audio/recording_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/ignore.h"
#include "base/log.h"

namespace tavrik {

std::optional<EncoderOutput> EncoderThread::join() {
  std::unique_lock lock(outcome_->mutex);
  // The predicate covers a thread that finished before the wait began, as well as spurious
  // wake-ups. The output is moved out, so join() is good for one call.
  outcome_->ended.wait(lock, [&] { return outcome_->finished; });
  return std::move(outcome_->output);
}

RecordingSession create_recording_session_with(AsyncRuntime& runtime, bool enable_agc,
                                               std::uint64_t generation, EncoderBody body) {
  RecordingSession session;
  auto [tx, rx] = make_audio_queue(kEncoderQueueCapacity, kChunkReserveSamples, kEncoderWakeBatch);
  session.audio_tx = std::move(tx);
  session.samples_sent = make_counter();
  session.speech_chunks = make_counter();

  if (enable_agc) {
    auto processor = VoiceProcessor::create();
    if (processor) {
      session.processor = std::move(*processor);
      log::info("{}", VoiceProcessor::describe());
    } else {
      // Without the module the blocks pass unprocessed, as they would with processing off.
      log::error("Audio processing unavailable: {}", processor.error());
    }
  } else {
    log::info("Audio processing disabled by user setting");
  }

  // Shared ownership lets the thread store its result even when the session and its EncoderThread
  // have been dropped meanwhile.
  auto outcome = std::make_shared<EncoderThread::Outcome>();
  const bool started = runtime.spawn_thread(
      "encoder", [body = std::move(body), rx = std::move(rx), sent = session.samples_sent,
                  speech = session.speech_chunks, outcome](std::stop_token) mutable {
        std::optional<EncoderOutput> output;
        // `finished` has to be set however the body ends, or join() would wait forever; so no
        // exception may skip the block below.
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

  session.frame_accumulator.reserve(kProcessingFrameSamples);
  session.converted.reserve(kChunkReserveSamples);
  session.processed.reserve(kChunkReserveSamples);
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
                                  kMidSilenceKeepMs);
      });
}

namespace {

// What is still held in the resampler and the accumulator, brought out as 16 kHz samples.
std::vector<float> flush_conditioning(RecordingSession& session) {
  std::vector<float> tail;
  if (session.preprocessor) {
    auto flushed = session.preprocessor->flush();
    if (flushed) {
      tail = std::move(*flushed);
    } else {
      log::error("Resampler flush error: {}", flushed.error());
    }
  }
  // With no voice processor there are no frames to complete, and the resampler's remainder is the
  // whole tail.
  if (!session.processing_enabled || !session.processor) return tail;

  std::vector<float>& acc = session.frame_accumulator;
  // The accumulator holds the older samples, so the flushed ones go behind them.
  acc.insert(acc.end(), tail.begin(), tail.end());
  std::vector<float> out;
  std::array<float, kProcessingFrameSamples> frame_in{};
  std::array<float, kProcessingFrameSamples> frame_out{};
  std::size_t used = 0;
  while (used < acc.size()) {
    // The processor takes whole frames, so a short last one is padded with zeros and only its
    // first `take` output samples are kept. With 160-sample frames, 400 samples go through as 160,
    // 160 and 80, and 400 come out.
    const std::size_t take = std::min(kProcessingFrameSamples, acc.size() - used);
    frame_in.fill(0.0f);
    std::copy_n(acc.begin() + static_cast<std::ptrdiff_t>(used), take, frame_in.begin());
    used += take;
    frame_out.fill(0.0f);
    const bool ok = session.processor->process_frame(frame_in, frame_out).has_value();
    // A frame the processor fails on passes through unprocessed, which keeps the tail's length and
    // timing.
    const auto& source = ok ? frame_out : frame_in;
    out.insert(out.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(take));
  }
  acc.clear();
  return out;
}

}  // namespace

FinalizedRecording finalize_recording(RecordingSession session) {
  const std::vector<float> tail = flush_conditioning(session);
  if (!tail.empty()) {
    session.raw_sample_count += tail.size();
    // The queue may refuse it (full or gone); the count of sent samples never includes the tail.
    ignore_failure(session.audio_tx.try_send(tail), "the encoder finishes without the tail");
  }
  // The marker goes in behind the tail, since it ends the stream, and before join(), which waits
  // for the worker to finish.
  ignore_failure(session.audio_tx.send_end(), "an encoder that is gone has ended already");

  std::optional<EncoderOutput> encoded;
  if (session.encoder) {
    encoded = session.encoder->join();
    session.encoder.reset();
  }
  EncoderOutput output = encoded ? std::move(*encoded) : EncoderOutput{};

  const std::uint64_t trimmed = output.trimmed_samples;
  std::uint64_t kept = session.raw_sample_count;
  // A trim as long as the whole recording or longer is not applied, which also keeps the unsigned
  // subtraction from wrapping. For example, 48000 samples with 16000 trimmed leave 32000, and the
  // log shows 1.00s.
  if (trimmed > 0 && trimmed < kept) {
    kept -= trimmed;
    log::info("Trimmed {} samples ({:.2f}s) from end of raw audio", trimmed,
              static_cast<double>(trimmed) / 16000.0);
  }

  // Read after join(), when a started worker no longer raises speech_chunks. Five speech chunks
  // give has_speech false, six give true.
  const std::uint64_t samples_sent = session.samples_sent->load();
  const std::uint64_t speech_chunks = session.speech_chunks->load();
  const bool has_speech = speech_chunks >= kMinSpeechChunks;
  log::info("Silero VAD: {} speech chunks detected (min: {}), has_speech: {}", speech_chunks,
            kMinSpeechChunks, has_speech);
  log::info("Raw samples after trim: {} ({:.1f}s at 16kHz)", kept,
            static_cast<double>(kept) / 16000.0);

  FinalizedRecording recording;
  recording.ogg = std::move(output.ogg_bytes);
  recording.sample_count = kept;
  // Based on the samples sent, not on `kept`, so the end trim does not shorten it: 80000 accepted
  // samples give 5.0 seconds.
  recording.duration_secs = static_cast<double>(samples_sent) / 16000.0;
  recording.has_speech = has_speech;
  return recording;
}

}  // namespace tavrik
