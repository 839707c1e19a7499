#include "audio/notification_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio/audio_backends.h"
#include "audio/mp3_decoder.h"
#include "audio/sound_player.h"
#include "support/fake_audio_output.h"

namespace tavrik {
namespace {

using testing::FakeAudioOutput;
using namespace std::chrono_literals;

std::vector<std::uint8_t> source_sound(const std::string& id) {
  std::ifstream in(std::string(TAVRIK_SOURCE_DIR) + "/assets/sounds/" + id + ".mp3",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

float peak(const std::vector<float>& samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(NotificationSounds, IdsAndGains) {
  struct Case {
    const char* id;
    std::optional<float> gain;
  };
  const Case cases[] = {{"notification", 1.0f}, {"pop", 1.0f},          {"chime", 0.5f},
                        {"success", 1.0f},      {"lock", 0.5f},         {"none", std::nullopt},
                        {"", std::nullopt},     {"Chime", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto sound = find_sound(c.id);
    ASSERT_EQ(sound.has_value(), c.gain.has_value());
    if (sound) EXPECT_EQ(sound->gain, *c.gain);
  }
}

TEST(NotificationSounds, VolumeIsCappedAtOneHundred) {
  struct Case {
    std::uint32_t setting;
    float gain;
    float expected;
  };
  const Case cases[] = {{0, 1.0f, 0.0f},   {100, 1.0f, 1.0f}, {150, 1.0f, 1.0f},
                        {150, 0.5f, 0.5f}, {50, 0.5f, 0.25f}, {4294967295u, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_FLOAT_EQ(notification_gain(c.setting, c.gain), c.expected);
  }
}

// The native player and the page's previews must play the very same files.
TEST(NotificationSounds, EmbeddedFilesAreTheAssetFilesAndDecode) {
  for (const char* id : {"notification", "pop", "chime", "success", "lock"}) {
    SCOPED_TRACE(id);
    auto embedded = sound_file_bytes(id);
    std::vector<std::uint8_t> file = source_sound(id);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), file.begin(), file.end()));
    auto decoded = decode_mp3(embedded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_GT(decoded->frames(), decoded->sample_rate / 20);  // more than 50 ms of sound
    EXPECT_GT(peak(decoded->samples), 0.05f);
  }
  EXPECT_TRUE(sound_file_bytes("none").empty());
}

TEST(NotificationSounds, RequestsThatPlayNothingSayWhy) {
  struct Case {
    const char* id;
    const char* line;  // empty: nothing printed
  };
  const Case cases[] = {{"none", ""}, {"", ""}, {"Chime", "Unknown notification sound: Chime"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    play_notification_sound(c.id, 100);
    std::string out = ::testing::internal::GetCapturedStdout();
    out += ::testing::internal::GetCapturedStderr();
    if (*c.line == '\0') {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
  }
}

class SoundPlayerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeAudioOutput> output_ = std::make_shared<FakeAudioOutput>();
  SoundPlayer player_{output_};
};

TEST_F(SoundPlayerTest, PlaysAtTheOutputsFormatAndTheGivenVolume) {
  output_->set_default_device("speaker", 48000, 2);
  ::testing::internal::CaptureStdout();
  player_.start();
  std::vector<std::uint8_t> pop = source_sound("pop");
  player_.handle(notification::Play{pop, 1.0f});
  player_.handle(notification::Play{pop, 0.5f});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Audio output initialized"), std::string::npos);

  auto decoded = decode_mp3(pop);
  ASSERT_TRUE(decoded);
  auto records = output_->records();
  ASSERT_EQ(records.size(), 1u);  // one output serves both sounds
  ASSERT_EQ(records[0].playbacks.size(), 2u);
  const std::size_t per_sound = records[0].samples.size() / 2;
  const double seconds = static_cast<double>(decoded->frames()) / decoded->sample_rate;
  EXPECT_NEAR(static_cast<double>(per_sound) / 2 / 48000, seconds, 0.01);
  std::vector<float> loud(records[0].samples.begin(), records[0].samples.begin() + per_sound);
  std::vector<float> soft(records[0].samples.begin() + per_sound, records[0].samples.end());
  EXPECT_NEAR(peak(soft) / peak(loud), 0.5, 0.01);
}

TEST_F(SoundPlayerTest, RecreateOpensTheNewDefaultBeforeClosingTheOld) {
  ::testing::internal::CaptureStdout();
  player_.start();
  output_->set_default_device("headset", 44100, 1);
  player_.handle(notification::RecreateStream{});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Audio device changed - recreating output stream"), std::string::npos);
  auto records = output_->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].closed);
  EXPECT_FALSE(records[1].closed);
  ASSERT_NE(player_.output(), nullptr);
  EXPECT_EQ(player_.output()->device_name(), "headset");
}

TEST_F(SoundPlayerTest, MissingOutputIsRetriedByEveryPlay) {
  output_->set_open_error("no device");
  ::testing::internal::CaptureStderr();
  player_.start();
  std::vector<std::uint8_t> pop = source_sound("pop");
  player_.handle(notification::Play{pop, 1.0f});
  output_->set_open_error(std::nullopt);
  player_.handle(notification::Play{pop, 1.0f});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to initialize audio output: no device"), std::string::npos);
  EXPECT_EQ(output_->open_attempts(), 3);
  ASSERT_EQ(output_->records().size(), 1u);
  EXPECT_EQ(output_->records()[0].playbacks.size(), 1u);
}

TEST_F(SoundPlayerTest, UndecodableSoundIsSkipped) {
  player_.start();
  std::vector<std::uint8_t> junk(4000, 0x00);
  ::testing::internal::CaptureStderr();
  player_.handle(notification::Play{junk, 1.0f});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to decode audio: "), std::string::npos) << err;
  EXPECT_EQ(output_->records()[0].writes, 0);
}

// A stalled output gives up after the sound's length plus a grace period, so the sounds queued
// behind it still play.
TEST_F(SoundPlayerTest, StalledOutputDoesNotHoldTheThreadForever) {
  player_.start();
  output_->set_stalled(true);
  std::vector<std::uint8_t> pop = source_sound("pop");
  ::testing::internal::CaptureStderr();
  const auto t0 = std::chrono::steady_clock::now();
  player_.handle(notification::Play{pop, 1.0f});
  const auto waited = std::chrono::steady_clock::now() - t0;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Sound playback stopped: output stalled"), std::string::npos) << err;
  EXPECT_LT(waited, 10s);
  output_->set_stalled(false);
  player_.handle(notification::Play{pop, 1.0f});
  auto records = output_->records();
  ASSERT_EQ(records.size(), 2u);  // the stalled output was given up and a fresh one opened
  EXPECT_EQ(records[1].playbacks.size(), 1u);
}

// The process-wide sound thread and listener: sounds play one after the other, never together,
// and a default-output change reaches the sound thread.
TEST(NotificationThread, SoundsPlayInTurnAndFollowTheDefaultOutput) {
  if (notification::initialized()) GTEST_SKIP() << "sound thread already started";
  ::testing::internal::CaptureStderr();
  play_notification_sound("pop", 100);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "Audio system not initialized - call notification::init() first"),
            std::string::npos);

  auto output = std::make_shared<FakeAudioOutput>();
  output->set_drain_time(150ms);
  install_audio_output(output);
  ::testing::internal::CaptureStdout();
  notification::init();
  notification::init();  // once per process
  start_device_listener();
  ASSERT_TRUE(eventually([&] { return output->records().size() == 1; }));

  play_notification_sound("pop", 100);
  play_notification_sound("chime", 100);
  ASSERT_TRUE(eventually([&] { return output->records()[0].playbacks.size() == 2; }));
  auto playbacks = output->records()[0].playbacks;
  EXPECT_LE(playbacks[0].second, playbacks[1].first);

  output->set_default_device("headset", 44100, 2);
  ASSERT_TRUE(eventually([&] { return output->watchers() == 1; }));
  output->announce_default_change();
  ASSERT_TRUE(eventually([&] { return output->records().size() == 2; }));
  play_notification_sound("success", 100);
  ASSERT_TRUE(eventually([&] { return output->records()[1].playbacks.size() == 1; }));
  EXPECT_EQ(output->records()[1].device, "headset");
  EXPECT_TRUE(output->records()[0].closed);

  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Audio device change listener initialized"), std::string::npos);
  EXPECT_NE(out.find("Default audio output device changed!"), std::string::npos);
  install_audio_output(nullptr);
}

}  // namespace
}  // namespace tavrik
