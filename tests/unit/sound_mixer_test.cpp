// How a decoded sound is brought to an output's channels, rate and volume.
#include "audio/sound_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrik {
namespace {

// Samples are interleaved, one per channel in each frame. The move avoids copying the vector
// passed by value.
DecodedSound sound(std::uint16_t channels, std::vector<float> samples, std::uint32_t rate = 48000) {
  return DecodedSound{.samples = std::move(samples), .sample_rate = rate, .channels = channels};
}

TEST(SoundMixer, MapsChannelsAndAppliesTheVolume) {
  struct Case {
    const char* name;
    DecodedSound in;
    std::uint16_t out_channels;
    float volume;
    std::vector<float> expected;
  };
  // Mono is copied to every output channel, and any input is averaged down to a mono output: 0.6
  // and five zeros give 0.1. Otherwise channels map by index, dropping surplus ones and repeating
  // the last where the output has more. Three samples in stereo make one whole frame, so the third
  // is dropped.
  const Case cases[] = {
      {"mono to mono", sound(1, {0.1f, -0.2f}), 1, 1.0f, {0.1f, -0.2f}},
      {"mono to every stereo channel",
       sound(1, {0.1f, -0.2f}),
       2,
       1.0f,
       {0.1f, 0.1f, -0.2f, -0.2f}},
      {"mono to four channels", sound(1, {0.5f}), 4, 1.0f, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"stereo averaged to mono", sound(2, {0.2f, 0.4f, -1.0f, 1.0f}), 1, 1.0f, {0.3f, 0.0f}},
      {"six channels averaged to mono",
       sound(6, {0.6f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}),
       1,
       1.0f,
       {0.1f}},
      {"stereo kept", sound(2, {0.2f, 0.4f}), 2, 1.0f, {0.2f, 0.4f}},
      {"three channels to stereo take the first two",
       sound(3, {0.1f, 0.2f, 0.3f}),
       2,
       1.0f,
       {0.1f, 0.2f}},
      {"stereo to four channels repeats the last",
       sound(2, {0.1f, 0.2f}),
       4,
       1.0f,
       {0.1f, 0.2f, 0.2f, 0.2f}},
      {"volume scales every sample", sound(1, {0.8f, -0.4f}), 2, 0.5f, {0.4f, 0.4f, -0.2f, -0.2f}},
      {"volume zero is silence", sound(2, {0.8f, -0.4f}), 1, 0.0f, {0.0f}},
      {"a trailing partial frame is dropped", sound(2, {0.1f, 0.2f, 0.3f}), 2, 1.0f, {0.1f, 0.2f}},
      {"no samples give no samples", sound(2, {}), 2, 1.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing the sound's own rate as the output rate leaves out rate conversion, so sample counts
    // can be checked exactly.
    auto mixed = mix_for_output(c.in, c.in.sample_rate, c.out_channels, c.volume);
    ASSERT_TRUE(mixed) << mixed.error();
    ASSERT_EQ(mixed->size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // The tolerance absorbs float rounding from averaging and scaling.
      EXPECT_NEAR((*mixed)[i], c.expected[i], 1e-6f) << "sample " << i;
    }
  }
}

TEST(SoundMixer, RefusesAFormatWithNoChannelsOrRate) {
  struct Case {
    const char* name;
    DecodedSound in;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  // Each case zeroes one of the four values and keeps the others valid, so every check is tested
  // alone.
  const Case cases[] = {
      {"sound without channels", sound(0, {0.1f}), 48000, 2},
      {"sound without rate", sound(1, {0.1f}, 0), 48000, 2},
      {"output without channels", sound(1, {0.1f}), 48000, 0},
      {"output without rate", sound(1, {0.1f}), 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mixed = mix_for_output(c.in, c.rate, c.channels, 1.0f);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error(), "invalid sound or output format");
  }
}

TEST(SoundMixer, ConvertsTheRateAfterMappingTheChannels) {
  // A second of a 440 Hz tone in mono at 24 kHz, played on a 48 kHz stereo output.
  std::vector<float> tone(24000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 24000.0));
  }
  // Doubling the rate turns 24000 mono frames into about 48000 stereo ones.
  auto mixed = mix_for_output(sound(1, tone, 24000), 48000, 2, 1.0f);
  ASSERT_TRUE(mixed) << mixed.error();
  ASSERT_EQ(mixed->size() % 2, 0u);
  const std::size_t frames = mixed->size() / 2;
  // The converter may come out up to 100 frames short, about 2 ms at 48 kHz, but never longer than
  // the source.
  EXPECT_GE(frames, 47900u);
  EXPECT_LE(frames, 48000u);
  float peak = 0.0f;
  for (std::size_t f = 0; f < frames; ++f) {
    // Both channels come from the same mono samples, so they must match exactly and not just
    // closely.
    ASSERT_EQ((*mixed)[2 * f], (*mixed)[2 * f + 1]) << "frame " << f;
    peak = std::max(peak, std::abs((*mixed)[2 * f]));
  }
  // The tone's amplitude is 0.5; a peak outside 10 percent of it would mean that conversion
  // changed the loudness.
  EXPECT_NEAR(peak, 0.5f, 0.05f);
}

}  // namespace
}  // namespace tavrik
