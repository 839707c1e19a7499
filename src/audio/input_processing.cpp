/*
 * Takes one device block from interleaved samples to the session's queue and the level meter.
 * process_input_block checks the claimed format and the phase, mixes to mono, then hands the mix
 * to feed_session under the slot's lock. There the block may be resampled, then cut into frames
 * for the voice processor, and finally counted and sent without waiting. State that must outlast a
 * block (the partial frame, the resampler, the scratch buffers) lives in the session, while the
 * mono buffer and block counter belong to the caller.
 */
#include "audio/input_processing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/log.h"

namespace tavrik {
namespace {

// Stopping counts as capturing, so blocks that arrive while a recording is being wound up still
// reach its queue.
bool is_capturing(const AppState& state) {
  const RecordingPhase phase = current_phase(state);
  return phase == RecordingPhase::Recording || phase == RecordingPhase::Stopping;
}

// No allocation and no lock here: the page smooths the levels one by one, so every value goes.
void emit_level(const AppHandle& app, float level) { app.shell().emit_each("audio-level", level); }

// Steps that need the session: conversion, voice processing, raw count and queue. The blocks go
// through the session's scratch buffers; a 16 kHz block is used as it came.
void feed_session(RecordingSession& session, std::span<const float> mono,
                  std::uint32_t sample_rate) {
  std::span<const float> block = mono;
  if (sample_rate != kTargetSampleRate) {
    if (!session.preprocessor_initialized) {
      // Set before the attempt, so a failed creation is logged once and not retried on each block;
      // the session then stays on linear_resample.
      session.preprocessor_initialized = true;
      auto created = AudioPreprocessor::create(sample_rate);
      if (created) {
        // Read before the move below, because the log line needs it after *created has been
        // emptied.
        const std::size_t chunk = created->chunk_size;
        session.preprocessor = std::move(*created);
        log::info("AudioPreprocessor: {}Hz → {}Hz (sinc), chunk {}samples", sample_rate,
                  kTargetSampleRate, chunk);
      } else {
        log::error("AudioPreprocessor init failed: {}, using fallback", created.error());
      }
    }
    // linear_resample appends, so the previous block's samples must go first; clear() keeps the
    // capacity for reuse.
    session.converted.clear();
    if (session.preprocessor) {
      session.preprocessor->process(mono, session.converted);
    } else {
      linear_resample(mono, sample_rate, session.converted);
    }
    block = session.converted;
  }
  // A conversion can yield nothing, for instance when linear_resample gets a single sample.
  if (block.empty()) return;

  if (session.processing_enabled && session.processor) {
    session.processed.clear();
    // Output comes in whole frames, so it lags the input: with an empty accumulator, a block of
    // 100 samples yields nothing, and the next 100 yield 160 and leave 40 waiting.
    process_frames(session.frame_accumulator, *session.processor, block, session.processed);
    block = session.processed;
    if (block.empty()) return;
  }

  // Counted before the send, so samples dropped on a full queue are included here but not in
  // samples_sent.
  session.raw_sample_count += block.size();

  auto sent = session.audio_tx.try_send(block);
  if (sent) {
    session.samples_sent->fetch_add(block.size());
  } else if (sent.error() == SendFailure::Full) {
    log::error("WARNING: Audio channel full, dropped {} samples!", block.size());
  }
}

}  // namespace

std::span<const float> mix_to_mono(std::span<const float> block, std::uint16_t channels,
                                   std::vector<float>& mono_buffer) {
  // No copy is made here, so the result lives only as long as the caller's block; this also keeps
  // 0 channels away from the divisions below.
  if (channels <= 1) return block;
  mono_buffer.clear();
  // Rounds up to make room for a short last frame: 7 samples in 2 channels need (7 + 1) / 2 = 4
  // values.
  mono_buffer.reserve((block.size() + channels - 1) / channels);
  for (std::size_t start = 0; start < block.size(); start += channels) {
    const std::size_t end = std::min(block.size(), start + channels);
    // Negative zero is the exact neutral start for float addition: a frame of -0.0 samples stays
    // -0.0, where a start of +0.0 would turn it into +0.0.
    float sum = -0.0f;
    for (std::size_t k = start; k < end; ++k) sum += block[k];
    mono_buffer.push_back(sum / static_cast<float>(channels));
  }
  return mono_buffer;
}

void linear_resample(std::span<const float> mono, std::uint32_t sample_rate,
                     std::vector<float>& out) {
  const std::size_t n = mono.size();
  if (n < 2 || sample_rate == 0) return;
  // Distance in input samples between two outputs: 48000 Hz gives 3.0, so 480 samples are read at
  // 0, 3, ... 477 and become 160.
  const double step = static_cast<double>(sample_rate) / kTargetSampleRate;
  out.reserve(out.size() + static_cast<std::size_t>(std::ceil(static_cast<double>(n) / step)));
  double pos = 0.0;
  while (true) {
    const auto i = static_cast<std::size_t>(pos);
    const auto f = static_cast<float>(pos - static_cast<double>(i));
    // Reading i + 1 stays in range because n is at least 2 on the first pass, and the check below
    // ends the loop once the index reaches n - 1.
    out.push_back((1.0f - f) * mono[i] + f * mono[i + 1]);
    pos += step;
    if (static_cast<std::size_t>(pos) >= n - 1) break;
  }
}

float block_level(std::span<const float> mono) {
  if (mono.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : mono) sum += x * x;
  return std::sqrt(sum / static_cast<float>(mono.size()));
}

void process_frames(std::vector<float>& frame_accumulator, VoiceProcessor& processor,
                    std::span<const float> block, std::vector<float>& out) {
  // Filled up to one frame at a time, so nothing is ever shifted along the accumulator.
  while (!block.empty()) {
    // Relies on the accumulator holding no more than one frame on entry, or the unsigned
    // subtraction would wrap. With 100 samples waiting and a block of 200, the first pass takes 60
    // and completes a frame, and the second takes 140 and leaves them for the next call.
    const std::size_t take =
        std::min(kProcessingFrameSamples - frame_accumulator.size(), block.size());
    frame_accumulator.insert(frame_accumulator.end(), block.begin(), block.begin() + take);
    block = block.subspan(take);
    if (frame_accumulator.size() < kProcessingFrameSamples) break;
    const std::span<const float, kProcessingFrameSamples> frame(frame_accumulator.data(),
                                                                kProcessingFrameSamples);
    const std::size_t at = out.size();
    // Growing may move the vector's storage, so frame_out is built afterwards from the offset, not
    // from a pointer taken earlier.
    out.resize(at + kProcessingFrameSamples, 0.0f);
    const std::span<float, kProcessingFrameSamples> frame_out(out.data() + at,
                                                              kProcessingFrameSamples);
    if (auto done = processor.process_frame(frame, frame_out); !done) {
      log::error("AGC2 process error: {}, passing through", done.error());
      // Overwrites the whole output frame, so nothing of a refused attempt remains and the stream
      // keeps its length.
      std::copy(frame.begin(), frame.end(), frame_out.begin());
    }
    frame_accumulator.clear();
  }
}

void process_input_block(std::span<const float> block, std::uint16_t channels,
                         std::uint32_t sample_rate, std::vector<float>& mono_buffer,
                         std::uint32_t& callback_count, std::uint64_t generation, AppState& state,
                         SessionSlot& session_slot, const AppHandle& app) {
  // The capture side refuses such devices; a block claiming them would make no sense of time.
  if (sample_rate == 0 || channels == 0) return;
  // Blocks outside a recording return before the counter moves, so they do not shift the rhythm of
  // the level events.
  if (!is_capturing(state)) return;
  const std::span<const float> mono = mix_to_mono(block, channels, mono_buffer);

  if (!mono.empty()) {
    // The lock is held for the whole of feed_session, which keeps the session in place while its
    // buffers are in use, and is released before the level is emitted.
    auto slot = session_slot.lock();
    // A moved-from session (its queue gone) counts as no session.
    if (slot->has_value() && (*slot)->generation == generation && (*slot)->audio_tx.connected()) {
      feed_session(**slot, mono, sample_rate);
    }
  }

  ++callback_count;
  // Measured on the mono mix before resampling and voice processing, and sent even if no session
  // took the block. The view is still valid, as it refers to the caller's block or mono_buffer and
  // not to the session.
  if (callback_count % kLevelEveryBlocks == 0) emit_level(app, block_level(mono));
}

}  // namespace tavrik
