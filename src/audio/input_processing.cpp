#include "audio/input_processing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "core/events.h"

namespace tavrik {
namespace {

bool is_capturing(const AppState& state) {
  const RecordingPhase phase = current_phase(state);
  return phase == RecordingPhase::Recording || phase == RecordingPhase::Stopping;
}

void emit_level(const AppHandle& app, float level) {
  emit_event(app.shell(), "audio-level", std::isfinite(level) ? Json(level) : Json(nullptr));
}

// Steps that need the session: conversion, voice processing, raw tail and queue.
void feed_session(RecordingSession& session, std::span<const float> mono,
                  std::uint32_t sample_rate) {
  std::vector<float> block;
  if (sample_rate == TARGET_SAMPLE_RATE) {
    block.assign(mono.begin(), mono.end());
  } else {
    if (!session.preprocessor_initialized) {
      session.preprocessor_initialized = true;
      auto created = AudioPreprocessor::create(sample_rate);
      if (created) {
        const std::size_t chunk = created->chunk_size;
        *session.preprocessor->lock() = std::move(*created);
        log::info("AudioPreprocessor: {}Hz → {}Hz (sinc), chunk {}samples", sample_rate,
                  TARGET_SAMPLE_RATE, chunk);
      } else {
        log::error("AudioPreprocessor init failed: {}, using fallback", created.error());
      }
    }
    auto pre = session.preprocessor->lock();
    block = pre->has_value() ? (*pre)->process(mono) : linear_resample(mono, sample_rate);
  }
  if (block.empty()) return;

  if (session.processing_enabled) {
    auto accumulator = session.frame_accumulator->lock();
    auto processor = session.processor->lock();
    if (processor->has_value()) block = process_frames(*accumulator, **processor, block);
    if (block.empty()) return;
  }

  session.raw_samples->lock()->append(block);

  const std::size_t length = block.size();
  auto sent = session.audio_tx.try_send(AudioMessage(std::move(block)));
  if (sent) {
    *session.samples_sent->lock() += length;
  } else if (sent.error().reason == SendFailure::Full) {
    log::error("WARNING: Audio channel full, dropped {} samples!", length);
  }
}

}  // namespace

std::span<const float> mix_to_mono(std::span<const float> block, std::uint16_t channels,
                                   std::vector<float>& mono_buffer) {
  if (channels <= 1) return block;
  mono_buffer.clear();
  mono_buffer.reserve((block.size() + channels - 1) / channels);
  for (std::size_t start = 0; start < block.size(); start += channels) {
    const std::size_t end = std::min(block.size(), start + channels);
    float sum = -0.0f;
    for (std::size_t k = start; k < end; ++k) sum += block[k];
    mono_buffer.push_back(sum / static_cast<float>(channels));
  }
  return mono_buffer;
}

std::vector<float> linear_resample(std::span<const float> mono, std::uint32_t sample_rate) {
  std::vector<float> out;
  const std::size_t n = mono.size();
  if (n < 2 || sample_rate == 0) return out;
  const double step = static_cast<double>(sample_rate) / TARGET_SAMPLE_RATE;
  out.reserve(static_cast<std::size_t>(std::ceil(static_cast<double>(n) / step)));
  double pos = 0.0;
  while (true) {
    const auto i = static_cast<std::size_t>(pos);
    const auto f = static_cast<float>(pos - static_cast<double>(i));
    out.push_back((1.0f - f) * mono[i] + f * mono[i + 1]);
    pos += step;
    if (static_cast<std::size_t>(pos) >= n - 1) break;
  }
  return out;
}

float block_level(std::span<const float> mono) {
  if (mono.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : mono) sum += x * x;
  return std::sqrt(sum / static_cast<float>(mono.size()));
}

std::vector<float> process_frames(std::vector<float>& frame_accumulator, VoiceProcessor& processor,
                                  std::span<const float> block) {
  std::vector<float> out;
  out.reserve(frame_accumulator.size() + block.size());
  frame_accumulator.insert(frame_accumulator.end(), block.begin(), block.end());
  std::size_t used = 0;
  std::array<float, PROCESSING_FRAME_SAMPLES> frame_out{};
  while (frame_accumulator.size() - used >= PROCESSING_FRAME_SAMPLES) {
    const std::span<const float, PROCESSING_FRAME_SAMPLES> frame(frame_accumulator.data() + used,
                                                                 PROCESSING_FRAME_SAMPLES);
    used += PROCESSING_FRAME_SAMPLES;
    frame_out.fill(0.0f);
    if (auto done = processor.process_frame(frame, frame_out); done) {
      out.insert(out.end(), frame_out.begin(), frame_out.end());
    } else {
      log::error("AGC2 process error: {}, passing through", done.error());
      out.insert(out.end(), frame.begin(), frame.end());
    }
  }
  frame_accumulator.erase(frame_accumulator.begin(),
                          frame_accumulator.begin() + static_cast<std::ptrdiff_t>(used));
  return out;
}

void process_input_block(std::span<const float> block, std::uint16_t channels,
                         std::uint32_t sample_rate, std::vector<float>& mono_buffer,
                         std::uint32_t& callback_count, std::uint64_t generation, AppState& state,
                         SessionSlot& session_slot, const AppHandle& app) {
  // The capture side refuses such devices; a block claiming them would make no sense of time.
  if (sample_rate == 0 || channels == 0) return;
  if (!is_capturing(state)) return;
  const std::span<const float> mono = mix_to_mono(block, channels, mono_buffer);

  if (!mono.empty()) {
    auto slot = session_slot.lock();
    // A moved-from session (its parts gone) counts as no session.
    if (slot->has_value() && (*slot)->generation == generation && (*slot)->raw_samples) {
      feed_session(**slot, mono, sample_rate);
    }
  }

  ++callback_count;
  if (callback_count % LEVEL_EVERY_BLOCKS == 0) emit_level(app, block_level(mono));
}

}  // namespace tavrik
