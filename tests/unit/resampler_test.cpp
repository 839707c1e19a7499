/*
 * Checks that the FFT resampler turns fixed-size chunks into 16 kHz audio with the right length,
 * level and content. Generated sines go through run, which feeds them chunk by chunk to one
 * resampler and joins the output, so state carried from call to call is exercised too. The results
 * are compared with an ideal delayed sine, fitted by least squares in tone_through, or measured
 * for leftover energy. The first output samples are skipped in these measurements because the
 * filter is still filling.
 */
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace tavrik {
namespace {

// Sample t is taken at t / rate seconds, starting at phase zero; 1000 Hz at 48000 Hz repeats every
// 48 samples. The phase is computed in double, so it stays accurate over long signals.
std::vector<float> sine(double freq, double rate, std::size_t count, double amplitude = 1.0) {
  std::vector<float> out(count);
  for (std::size_t t = 0; t < count; ++t) {
    out[t] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * t / rate));
  }
  return out;
}

// Runs `input` through the resampler in 20 ms chunks; records the output count of every call.
std::vector<float> run(FftFixedResampler& r, const std::vector<float>& input,
                       std::vector<std::size_t>* counts = nullptr) {
  std::vector<float> out;
  const std::size_t chunk = r.chunk_size();
  // A tail shorter than one chunk is dropped, because process refuses any other length.
  for (std::size_t start = 0; start + chunk <= input.size(); start += chunk) {
    const std::span<const float> view(input.data() + start, chunk);
    // process takes one span per channel, so a single view makes a mono call.
    auto result = r.process(std::span(&view, 1));
    EXPECT_TRUE(result.has_value()) << result.error();
    // EXPECT does not stop the function, and a failed result holds no output to read.
    if (!result) break;
    if (counts) counts->push_back(result->front().size());
    out.insert(out.end(), result->front().begin(), result->front().end());
  }
  return out;
}

TEST(FftFixedResampler, TwentyMillisecondChunksGiveAFixedOutputCount) {
  struct Case {
    std::uint32_t rate;
    std::size_t chunk;
  };
  const Case cases[] = {{48000, 960}, {44100, 882},  {32000, 640},  {22050, 441},
                        {8000, 160},  {96000, 1920}, {88200, 1764}, {24000, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // rate / 50 is 20 ms of input. At 16000 Hz the same time is 320 frames, whatever the input
    // rate: 44100 gives 882 in and 320 out.
    auto r = FftFixedResampler::create(c.rate, 16000, c.rate / 50, 2, 1);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->chunk_size(), c.chunk);
    std::vector<std::size_t> counts;
    run(*r, sine(440, c.rate, c.chunk * 25), &counts);
    ASSERT_EQ(counts.size(), 25u);
    for (std::size_t n : counts) EXPECT_EQ(n, 320u);
  }
}

TEST(FftFixedResampler, UnevenRatioFollowsTheRatioOverTime) {
  // 11025 Hz: 220-frame chunks are 319.27 output frames each, so no count can be fixed.
  auto r = FftFixedResampler::create(11025, 16000, 220, 2, 1);
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<std::size_t> counts;
  const std::size_t calls = 200;
  run(*r, sine(440, 11025, 220 * calls), &counts);
  std::size_t total = 0;
  for (std::size_t n : counts) total += n;
  // 200 calls of 220 frames make 44000 input frames, or about 63854.9 at the output. Single calls
  // may give more or less, but the total may not stray by more than one output block.
  const double expected = 220.0 * calls * 16000 / 11025;
  EXPECT_LE(std::abs(static_cast<double>(total) - expected),
            static_cast<double>(r->block_output_frames()));
}

TEST(FftFixedResampler, RefusesWhatItCannotRun) {
  struct Case {
    const char* name;
    std::uint32_t in, out;
    std::size_t chunk, sub, channels;
  };
  // Each row breaks one condition. 16001 and 16000 share no factor, so a block with whole frame
  // counts on both sides needs 16001 input frames.
  const Case cases[] = {
      {"zero input rate", 0, 16000, 960, 2, 1},
      {"zero output rate", 48000, 0, 960, 2, 1},
      {"zero chunk (rate below 50 Hz)", 40, 16000, 0, 2, 1},
      {"zero sub-chunks", 48000, 16000, 960, 0, 1},
      {"zero channels", 48000, 16000, 960, 2, 0},
      {"coprime rates need a huge block", 16001, 16000, 320, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(FftFixedResampler::create(c.in, c.out, c.chunk, c.sub, c.channels).has_value())
        << c.name;
  }
}

TEST(FftFixedResampler, RefusesAChunkOfTheWrongLength) {
  auto r = FftFixedResampler::create(48000, 16000, 960, 2, 1);
  ASSERT_TRUE(r.has_value());
  std::vector<float> short_chunk(959, 0.0f);
  const std::span<const float> view(short_chunk);
  auto result = r->process(std::span(&view, 1));
  ASSERT_FALSE(result.has_value());
  // The message must name the length that was expected.
  EXPECT_NE(result.error().find("960"), std::string::npos);
  std::vector<std::span<const float>> two_channels(2, view);
  EXPECT_FALSE(r->process(two_channels).has_value());
}

// A sine keeps its frequency and amplitude, and the output matches the ideal sine delayed by half
// a filter block everywhere, chunk borders included: a click or a gap would stand out.
TEST(FftFixedResampler, SineKeepsShapeAcrossChunkBorders) {
  struct Case {
    std::uint32_t rate;
    double freq;
    double amplitude;
  };
  const Case cases[] = {
      {48000, 1000, 0.8}, {44100, 3000, 0.5}, {8000, 440, 0.9}, {32000, 7000, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    auto r = FftFixedResampler::create(c.rate, 16000, c.rate / 50, 2, 1);
    ASSERT_TRUE(r.has_value());
    const std::vector<float> out = run(*r, sine(c.freq, c.rate, c.rate, c.amplitude));
    ASSERT_EQ(out.size(), 16000u);
    // The filter delays the signal by half a block, so output sample t is compared with the sine
    // at t - delay.
    const double delay = static_cast<double>(r->block_output_frames()) / 2.0;
    double worst = 0.0;
    std::size_t worst_at = 0;
    // Skip the filter's start-up; check the rest sample by sample.
    for (std::size_t t = 400; t < out.size(); ++t) {
      const double ideal =
          c.amplitude * std::sin(2 * std::numbers::pi * c.freq * (t - delay) / 16000.0);
      const double error = std::abs(out[t] - ideal);
      if (error > worst) {
        worst = error;
        worst_at = t;
      }
    }
    // The limit is 1% of the amplitude plus a small fixed margin: 0.009 for an amplitude of 0.8.
    EXPECT_LT(worst, 0.01 * c.amplitude + 1e-3) << "at output sample " << worst_at;
  }
}

// Gain (dB) of a steady tone through the resampler, and the level (dB below the tone) of whatever
// else comes out: images, aliases, clicks at block borders. Least-squares fit at the known
// frequency, start-up skipped.
struct ToneThrough {
  double gain_db;
  double residue_db;
};

// If creation fails, the returned zeros still fail the caller's residue limit of -60 dB, so an
// error cannot pass as a clean tone.
ToneThrough tone_through(std::uint32_t rate, double freq) {
  auto r = FftFixedResampler::create(rate, 16000, rate / 50, 2, 1);
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  const double amplitude = 0.5;
  const std::vector<float> out = run(*r, sine(freq, rate, rate, amplitude));
  const std::size_t skip = 800;
  const double w = 2 * std::numbers::pi * freq / 16000.0;
  // Sums for fitting a * sin + b * cos to the output. Having both terms lets the fit absorb any
  // phase, so the resampler's delay does not count as an error.
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t t = skip; t < out.size(); ++t) {
    const double s = std::sin(w * t), c = std::cos(w * t);
    ss += s * s, sc += s * c, cc += c * c, ys += out[t] * s, yc += out[t] * c;
  }
  // Solves the two normal equations by Cramer's rule; a and b are the sine and cosine parts.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  double residue = 0;
  for (std::size_t t = skip; t < out.size(); ++t) {
    const double e = out[t] - a * std::sin(w * t) - b * std::cos(w * t);
    residue += e * e;
  }
  const double fitted = std::hypot(a, b);
  const double residue_rms = std::sqrt(residue / static_cast<double>(out.size() - skip));
  // Gain compares peak amplitudes. The residue is an RMS value, so the tone's peak is divided by
  // the square root of 2 first; -60 dB means a thousandth of the tone.
  return {20 * std::log10(fitted / amplitude),
          20 * std::log10(residue_rms / (fitted / std::numbers::sqrt2))};
}

// The voice band reaches 3.4 kHz; an 8 kHz headset carries nothing above 4 kHz, so its whole
// band must come through, without images above 4 kHz.
TEST(FftFixedResampler, VoiceBandComesThroughFlatAtEveryRate) {
  struct Case {
    std::uint32_t rate;
    double freq;
  };
  const Case cases[] = {{8000, 300},   {8000, 1000},  {8000, 3000},  {8000, 3400}, {12000, 3400},
                        {32000, 3400}, {22050, 3400}, {44100, 3400}, {48000, 300}, {48000, 3400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, tone " << c.freq);
    const ToneThrough through = tone_through(c.rate, c.freq);
    EXPECT_NEAR(through.gain_db, 0.0, 0.1);
    EXPECT_LT(through.residue_db, -60.0);
  }
}

TEST(FftFixedResampler, TonesAboveTheNewNyquistAreRemoved) {
  // Without filtering, these would fold back into the output band at 7000, 4000 and 4000 Hz. The
  // input has an RMS of about 0.707, so the 0.01 limit asks for roughly 37 dB of attenuation.
  for (double freq : {9000.0, 12000.0, 20000.0}) {
    SCOPED_TRACE(freq);
    auto r = FftFixedResampler::create(48000, 16000, 960, 2, 1);
    ASSERT_TRUE(r.has_value());
    const std::vector<float> out = run(*r, sine(freq, 48000, 48000));
    double energy = 0.0;
    for (std::size_t t = 400; t < out.size(); ++t) energy += out[t] * out[t];
    EXPECT_LT(std::sqrt(energy / static_cast<double>(out.size() - 400)), 0.01);
  }
}

TEST(FftFixedResampler, ChannelsKeepSeparateState) {
  auto r = FftFixedResampler::create(48000, 16000, 960, 2, 2);
  ASSERT_TRUE(r.has_value());
  const std::vector<float> a = sine(500, 48000, 960 * 10, 0.5);
  const std::vector<float> silence(960 * 10, 0.0f);
  for (std::size_t start = 0; start < a.size(); start += 960) {
    const std::span<const float> views[] = {std::span(a).subspan(start, 960),
                                            std::span(silence).subspan(start, 960)};
    auto result = r->process(views);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 2u);
    // Exact zero is required: any overlap or buffer shared with the sine in channel 0 would leave
    // a trace here.
    for (float x : (*result)[1]) EXPECT_EQ(x, 0.0f);
  }
}

}  // namespace
}  // namespace tavrik
