/*
 * Feeds generated signals through a VoiceProcessor frame by frame and checks broad properties of
 * the output: offset removed, quiet sound raised, silence kept. The checks on offset and gain look
 * only at the end of the output, which leaves the processor time to adapt.
 */
#include "audio/voice_processor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace tavrik {
namespace {

// Runs `seconds` of a signal through a fresh processor; returns the output.
std::vector<float> run(double seconds, float (*signal)(std::size_t)) {
  auto processor = VoiceProcessor::create();
  EXPECT_TRUE(processor.has_value()) << processor.error();
  std::vector<float> out;
  // EXPECT does not stop the function, so a failed create returns an empty output here instead of
  // using a missing processor.
  if (!processor) return out;
  // One second is 100 frames of 10 ms, so 2.0 seconds give 200 frames and, at 16,000 samples per
  // second, 32,000 samples.
  const std::size_t frames = static_cast<std::size_t>(seconds * 100);
  std::array<float, kProcessingFrameSamples> in{};
  std::array<float, kProcessingFrameSamples> frame_out{};
  for (std::size_t f = 0; f < frames; ++f) {
    // The sample index runs on across frames, so the signal has no jump at frame borders.
    for (std::size_t k = 0; k < in.size(); ++k) in[k] = signal(f * in.size() + k);
    auto done = processor->process_frame(in, frame_out);
    EXPECT_TRUE(done.has_value()) << done.error();
    out.insert(out.end(), frame_out.begin(), frame_out.end());
  }
  return out;
}

double mean(std::span<const float> x) {
  double sum = 0;
  for (float v : x) sum += v;
  return sum / static_cast<double>(x.size());
}

double rms(std::span<const float> x) {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

TEST(VoiceProcessor, HighPassRemovesAConstantOffset) {
  const auto out = run(2.0, [](std::size_t t) {
    return 0.2f +
           0.05f * std::sin(2 * std::numbers::pi_v<float> * 440 * static_cast<float>(t) / 16000);
  });
  ASSERT_EQ(out.size(), 32000u);
  // The last 8,000 samples are half a second, or 220 whole periods of the 440 Hz tone. The tone
  // averages out to about zero, and what remains is the offset.
  EXPECT_LT(std::abs(mean(std::span(out).last(8000))), 0.01);
}

TEST(VoiceProcessor, GainControlLiftsAQuietVoiceBandSignal) {
  // A quiet, speech-like (modulated, changing pitch) signal: the adaptive digital gain raises it.
  const auto signal = [](std::size_t t) {
    const float s = static_cast<float>(t) / 16000;
    const float pitch = 180 + 60 * std::sin(2 * std::numbers::pi_v<float> * 0.7f * s);
    const float envelope = 0.5f + 0.5f * std::sin(2 * std::numbers::pi_v<float> * 3 * s);
    return 0.01f * envelope * std::sin(2 * std::numbers::pi_v<float> * pitch * s * 3);
  };
  const auto out = run(4.0, signal);
  std::vector<float> in(out.size());
  for (std::size_t t = 0; t < in.size(); ++t) in[t] = signal(t);
  const double gain = rms(std::span(out).last(16000)) / rms(std::span(in).last(16000));
  EXPECT_GT(gain, 1.5);
  for (float x : out) ASSERT_TRUE(std::isfinite(x));
}

TEST(VoiceProcessor, SilenceStaysSilent) {
  const auto out = run(1.0, [](std::size_t) { return 0.0f; });
  EXPECT_LT(rms(out), 1e-4);
}

}  // namespace
}  // namespace tavrik
