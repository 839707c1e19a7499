/*
 * Follows a notification sound from its id and volume setting, through the embedded file and the
 * MP3 decoder, to the samples written to an output. The fixture tests call SoundPlayer directly,
 * so a sound has finished by the time handle() returns and the records can be read at once.
 * NotificationPlayer does the same work on a thread of its own, fed by messages, so its tests wait
 * for the fake output's records or for semaphores before they check anything. The fake output and
 * clock stand in for the device and for time.
 */
#include "audio/notification_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <semaphore>

#include "audio/mp3_decoder.h"
#include "audio/sound_player.h"
#include "support/fake_audio_output.h"
#include "support/fake_clock.h"
#include "support/manual_runtime.h"
#include "support/sync_point.h"

namespace tavrik {
namespace {

using testing::FakeAudioOutput;
using testing::FakeClock;
using testing::ManualRuntime;
using namespace std::chrono_literals;

// Binary mode keeps line-end translation away from the bytes. A file that cannot be opened gives
// an empty vector and no error, so a wrong id has to be caught by the caller.
std::vector<std::uint8_t> source_sound(const std::string& id) {
  std::ifstream in(std::string(TAVRIK_SOURCE_DIR) + "/assets/sounds/" + id + ".mp3",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes absolute values, so a negative swing counts as much as a positive one; no samples at all
// give 0.
float peak(const std::vector<float>& samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

TEST(NotificationSounds, IdsAndGains) {
  struct Case {
    const char* id;
    std::optional<float> gain;
  };
  // Ids match exactly, so "Chime" is unknown although "chime" exists. An id without a sound gives
  // no value rather than a gain of zero.
  const Case cases[] = {{"notification", 1.0f}, {"pop", 1.0f},          {"chime", 0.5f},
                        {"success", 1.0f},      {"lock", 0.5f},         {"none", std::nullopt},
                        {"", std::nullopt},     {"Chime", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto sound = find_sound(c.id);
    ASSERT_EQ(sound.has_value(), c.gain.has_value());
    if (sound) {
      EXPECT_EQ(sound->gain, *c.gain);
    }
  }
}

TEST(NotificationSounds, VolumeIsCappedAtOneHundred) {
  struct Case {
    std::uint32_t setting;
    float gain;
    float expected;
  };
  // The setting is capped before it is scaled: 150 with a gain of 0.5 gives 1.0 * 0.5 = 0.5, not
  // 0.75. The largest 32-bit value has to end at full volume as well.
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
    // The form of equal with both ends compares the lengths too, so an embedded file cut short
    // does not pass as a match.
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), file.begin(), file.end()));
    auto decoded = decode_mp3(embedded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_GT(decoded->frames(), decoded->sample_rate / 20);  // more than 50 ms of sound
    // A decoder that returned the right number of silent frames would pass the length check; this
    // one catches it.
    EXPECT_GT(peak(decoded->samples), 0.05f);
  }
  EXPECT_TRUE(sound_file_bytes("none").empty());
}

TEST(NotificationSounds, RequestsThatPlayNothingSayWhy) {
  FakeAudioOutput output;
  FakeClock clock;
  ManualRuntime runtime;
  ::testing::internal::CaptureStdout();
  auto player = std::make_shared<NotificationPlayer>(runtime, output, clock);
  // The player opens its output on its own thread, so the test waits for that record before
  // measuring what each play prints.
  output.wait_until([](const auto& records) { return records.size() == 1; });
  (void)::testing::internal::GetCapturedStdout();
  struct Case {
    const char* id;
    const char* line;  // empty: nothing printed
  };
  const Case cases[] = {{"none", ""}, {"", ""}, {"Chime", "Unknown notification sound: Chime"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // The text is collected as soon as play() returns, so a refusal has to be reported on the
    // calling thread and not later by the sound thread.
    player->play(c.id, 100);
    std::string out = ::testing::internal::GetCapturedStdout();
    out += ::testing::internal::GetCapturedStderr();
    if (*c.line == '\0') {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
  }
}

// player_ is built from the two fakes, so it has to be declared after them; it is then also
// destroyed before they are.
class SoundPlayerTest : public ::testing::Test {
 protected:
  FakeAudioOutput output_;
  FakeClock clock_;
  SoundPlayer player_{output_, clock_};
};

TEST_F(SoundPlayerTest, PlaysAtTheOutputsFormatAndTheGivenVolume) {
  // Has to come before start(), which opens whatever output is the default at that moment.
  output_.set_default_device("speaker", 48000, 2);
  ::testing::internal::CaptureStdout();
  player_.start();
  std::vector<std::uint8_t> pop = source_sound("pop");
  player_.handle(notification::Play{pop, 1.0f});
  player_.handle(notification::Play{pop, 0.5f});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Audio output initialized"), std::string::npos);

  auto decoded = decode_mp3(pop);
  ASSERT_TRUE(decoded);
  auto records = output_.records();
  ASSERT_EQ(records.size(), 1u);  // one output serves both sounds
  ASSERT_EQ(records[0].playbacks.size(), 2u);
  // Both plays use the same sound, so half of the samples belong to each. They are interleaved for
  // two channels: 48000 samples are 48000 / 2 / 48000 = 0.5 seconds, compared here with the length
  // of the decoded file.
  const std::size_t per_sound = records[0].samples.size() / 2;
  const double seconds = static_cast<double>(decoded->frames()) / decoded->sample_rate;
  EXPECT_NEAR(static_cast<double>(per_sound) / 2 / 48000, seconds, 0.01);
  std::vector<float> loud(records[0].samples.begin(), records[0].samples.begin() + per_sound);
  std::vector<float> soft(records[0].samples.begin() + per_sound, records[0].samples.end());
  // The peaks are compared as a ratio, which depends on the two volumes and not on how loud the
  // file itself is.
  EXPECT_NEAR(peak(soft) / peak(loud), 0.5, 0.01);
}

TEST_F(SoundPlayerTest, RecreateOpensTheNewDefaultBeforeClosingTheOld) {
  ::testing::internal::CaptureStdout();
  player_.start();
  // Differs from the first output in name, rate and channel count; the player is told through the
  // message that follows.
  output_.set_default_device("headset", 44100, 1);
  player_.handle(notification::RecreateStream{});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Audio device changed - recreating output stream"), std::string::npos);
  auto records = output_.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].closed);
  EXPECT_FALSE(records[1].closed);
  // Asserted first because the next line dereferences it.
  ASSERT_NE(player_.output(), nullptr);
  EXPECT_EQ(player_.output()->device_name(), "headset");
}

TEST_F(SoundPlayerTest, MissingOutputIsRetriedByEveryPlay) {
  output_.set_open_error("no device");
  ::testing::internal::CaptureStderr();
  player_.start();
  std::vector<std::uint8_t> pop = source_sound("pop");
  player_.handle(notification::Play{pop, 1.0f});
  output_.set_open_error(std::nullopt);
  player_.handle(notification::Play{pop, 1.0f});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to initialize audio output: no device"), std::string::npos);
  // The start and the first play fail, and the second play succeeds once the error is lifted,
  // which makes three attempts.
  EXPECT_EQ(output_.open_attempts(), 3);
  ASSERT_EQ(output_.records().size(), 1u);
  // One playback and not two: the sound that found no output is dropped, not kept for later.
  EXPECT_EQ(output_.records()[0].playbacks.size(), 1u);
}

TEST_F(SoundPlayerTest, UndecodableSoundIsSkipped) {
  player_.start();
  // An MP3 frame begins with a run of set bits, so zeros hold no frame for the decoder to find.
  std::vector<std::uint8_t> junk(4000, 0x00);
  ::testing::internal::CaptureStderr();
  player_.handle(notification::Play{junk, 1.0f});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to decode audio: "), std::string::npos) << err;
  // The output stays open from start(), but the failed decode must keep anything from being
  // written to it.
  EXPECT_EQ(output_.records()[0].writes, 0);
}

// A stalled output is given up at the sound's length plus a grace period, so the sounds queued
// behind it still play.
TEST_F(SoundPlayerTest, StalledOutputIsGivenUpAtTheSoundsLengthPlusGrace) {
  player_.start();
  output_.set_stalled(true);
  std::vector<std::uint8_t> pop = source_sound("pop");
  auto decoded = decode_mp3(pop);
  ASSERT_TRUE(decoded);
  // Cut down to whole milliseconds, because the deadline below is compared exactly and not within
  // a tolerance.
  const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(static_cast<double>(decoded->frames()) / decoded->sample_rate));
  ::testing::internal::CaptureStderr();
  player_.handle(notification::Play{pop, 1.0f});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Sound playback stopped: output stalled"), std::string::npos) << err;
  ASSERT_EQ(output_.records()[0].deadlines.size(), 1u);
  // The fake clock stands still during the play, so its present time is also the time the sound
  // began. A sound of 400 ms has to be given up 400 ms plus the grace period after that.
  EXPECT_EQ(output_.records()[0].deadlines[0], clock_.steady_now() + length + kPlaybackGrace);
  output_.set_stalled(false);
  player_.handle(notification::Play{pop, 1.0f});
  auto records = output_.records();
  ASSERT_EQ(records.size(), 2u);  // the stalled output was given up and a fresh one opened
  EXPECT_EQ(records[1].playbacks.size(), 1u);
}

// The sound thread and the listener of one player: sounds play one after the other, never
// together, a default-output change reaches the sound thread, and a stop ends the thread.
TEST(NotificationPlayerTest, SoundsPlayInTurnAndFollowTheDefaultOutput) {
  FakeAudioOutput output;
  FakeClock clock;
  ManualRuntime runtime;
  using Records = std::vector<testing::FakeOutputRecord>;

  ::testing::internal::CaptureStdout();
  auto player = std::make_shared<NotificationPlayer>(runtime, output, clock);
  player->start_device_listener();
  // Asking twice must not set up a second watch; the single spawned job here and the single
  // watcher below both depend on that.
  player->start_device_listener();
  EXPECT_EQ(runtime.blocking_spawned(), 1u) << "the watch is set up off the calling thread";
  // The job that sets up the watch is run by the test, which is why watchers are counted after
  // this call.
  runtime.run_ready();
  EXPECT_EQ(output.watchers(), 1u);
  output.wait_until([](const Records& r) { return r.size() == 1; });  // the thread's output

  // The first sound holds its drain until the test lets it end.
  std::binary_semaphore draining(0), ended(0);
  // Runs on the sound thread: it tells the test that the first sound has reached its drain, then
  // blocks there. That holds the first sound open while the second is already queued.
  output.set_on_drain([&] {
    draining.release();
    testing::wait_at(ended, "the test ending the first sound");
  });
  player->play("pop", 100);
  player->play("chime", 100);
  ASSERT_TRUE(testing::wait_at(draining, "the first sound draining"));
  EXPECT_EQ(output.records()[0].writes, 1) << "the second sound waits for the first";
  // The hook goes before the first sound is let go. In the other order the second sound could
  // reach its own drain with the hook still set and wait for a release that nobody gives.
  output.set_on_drain(nullptr);
  ended.release();
  output.wait_until([](const Records& r) { return r[0].playbacks.size() == 2; });
  auto playbacks = output.records()[0].playbacks;
  // Each playback records its start and end, so the first has to end strictly before the second
  // starts.
  EXPECT_LT(playbacks[0].second, playbacks[1].first);

  output.set_default_device("headset", 44100, 2);
  // Changing the default and announcing it are separate steps in the fake; the announcement is
  // what sets the listener going.
  output.announce_default_change();
  // The new output is awaited before the next play, so the sound that follows is expected in the
  // second record.
  output.wait_until([](const Records& r) { return r.size() == 2; });
  player->play("success", 100);
  output.wait_until([](const Records& r) { return r[1].playbacks.size() == 1; });
  EXPECT_EQ(output.records()[1].device, "headset");
  EXPECT_TRUE(output.records()[0].closed);

  player->stop();
  // Waits for the sound thread to end, the one thread this player started, before the captured
  // text is read.
  EXPECT_EQ(runtime.wait_for_threads(), 1u);
  // A message sent after the stop is refused with false, as no thread is left to take it.
  EXPECT_FALSE(player->send(notification::RecreateStream{}));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Audio device change listener initialized"), std::string::npos);
  EXPECT_NE(out.find("Listening for audio device changes..."), std::string::npos);
  EXPECT_NE(out.find("Default audio output device changed!"), std::string::npos);
}

}  // namespace
}  // namespace tavrik
