// One dictation's audio end to end: speech played into the private audio server's virtual
// microphone, the real capture thread, input conditioning, the speech model and the Opus encoder,
// stopped and finalised the way the recording controller does it, and the stream decoded again.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opusfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_thread.h"
#include "audio/recording_session.h"
#include "audio/silero_vad.h"
#include "core/app_state.h"
#include "dictation/history.h"
#include "platform/linux/pulse/audio_input_linux.h"
#include "support/audio_world.h"
#include "support/eventually.h"
#include "support/skip_or_fail.h"
#include "support/speech_fixture.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t kFixtureRate = 48000;
constexpr double kPauseSecs = 3.0;
constexpr double kPadSecs = 1.0;
// 20 ms analysis windows; louder than this counts as sound (espeak-ng speaks at ~0.3 rms).
constexpr double kWindowSecs = 0.02;
constexpr float kLoudRms = 0.01f;

std::string command_output(const char* command) {
  std::string out;
  if (FILE* pipe = popen(command, "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    pclose(pipe);
  }
  return out;
}

// Streams recording from any source; the private server's loopbacks hold some of their own.
std::size_t recording_streams() {
  const std::string listing = command_output("pactl list short source-outputs 2>/dev/null");
  return static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n'));
}

// Which 20 ms windows of mono audio at `rate` are loud.
std::vector<bool> loud_windows(const std::vector<float>& mono, std::uint32_t rate) {
  const auto window = static_cast<std::size_t>(rate * kWindowSecs);
  std::vector<bool> loud;
  for (std::size_t at = 0; at + window <= mono.size(); at += window) {
    double energy = 0.0;
    for (std::size_t i = at; i < at + window; ++i) energy += double(mono[i]) * mono[i];
    loud.push_back(std::sqrt(energy / static_cast<double>(window)) > kLoudRms);
  }
  return loud;
}

// The sound as heard: loud time, and the longest quiet stretch between the first and the last
// loud window, with the loud time on either side of it.
struct SoundProfile {
  double loud_secs = 0.0;
  double longest_inner_pause_secs = 0.0;
  double loud_before_pause_secs = 0.0;
  double loud_after_pause_secs = 0.0;
};

SoundProfile profile_of(const std::vector<bool>& loud) {
  SoundProfile p;
  const auto first = std::find(loud.begin(), loud.end(), true);
  if (first == loud.end()) return p;
  const auto last = std::find(loud.rbegin(), loud.rend(), true).base();
  std::size_t longest = 0;
  std::size_t longest_end = 0;
  std::size_t run = 0;
  for (auto it = first; it != last; ++it) {
    run = *it ? 0 : run + 1;
    if (run > longest) {
      longest = run;
      longest_end = static_cast<std::size_t>(it - loud.begin()) + 1;
    }
  }
  const std::size_t total = static_cast<std::size_t>(std::count(loud.begin(), loud.end(), true));
  const std::size_t before = static_cast<std::size_t>(
      std::count(loud.begin(), loud.begin() + static_cast<std::ptrdiff_t>(longest_end), true));
  p.loud_secs = total * kWindowSecs;
  p.longest_inner_pause_secs = longest * kWindowSecs;
  p.loud_before_pause_secs = before * kWindowSecs;
  p.loud_after_pause_secs = (total - before) * kWindowSecs;
  return p;
}

struct DecodedOpus {
  int channels = 0;
  std::uint32_t input_rate = 0;
  std::int64_t pcm_total = 0;  // samples per channel at 48 kHz, as the stream declares
  std::vector<float> pcm;      // mono, 48 kHz
};

std::optional<DecodedOpus> decode_opus(const std::vector<std::uint8_t>& ogg) {
  int error = 0;
  std::unique_ptr<OggOpusFile, decltype(&op_free)> file(
      op_open_memory(ogg.data(), ogg.size(), &error), &op_free);
  if (!file) return std::nullopt;
  DecodedOpus out;
  const OpusHead* head = op_head(file.get(), -1);
  out.channels = head->channel_count;
  out.input_rate = head->input_sample_rate;
  out.pcm_total = op_pcm_total(file.get(), -1);
  if (out.channels != 1) return out;
  std::vector<float> buf(5760);
  while (true) {
    const int n = op_read_float(file.get(), buf.data(), static_cast<int>(buf.size()), nullptr);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.pcm.insert(out.pcm.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

struct Recorded {
  FinalizedRecording recording;
  // What the microphone delivered until the end of the stop's tail, counted on the device side.
  double device_secs = 0.0;
  // What the capture could not queue for the encoder ("Audio channel full"): the encoder fell
  // more than the queue behind, which a machine busy enough can make it do.
  double dropped_secs = 0.0;
};

class RecordingPipelineTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (std::getenv("PULSE_SERVER") == nullptr) TAVRIK_SKIP_OR_FAIL("PULSE_SERVER unset");
    if (!testing::have_tool("pactl") || testing::run_tool({"pactl", "info"}) != 0) {
      TAVRIK_SKIP_OR_FAIL("private audio server not reachable");
    }
    for (const char* tool : {"espeak-ng", "sox", "paplay"}) {
      if (!testing::have_tool(tool)) TAVRIK_SKIP_OR_FAIL(tool << " missing");
    }

    // The application folder holds the speech model, as it does beside the installed binary, and
    // its session is built ahead of the first recording, as the application's setup does.
    app_dir_ = std::make_unique<testing::TempAppDir>();
    const fs::path model = fs::path(TAVRIK_BINARY_DIR) / "models" / "silero_vad.onnx";
    ASSERT_TRUE(fs::exists(model)) << model << " is copied there by the build";
    fs::create_directories(app_dir_->file("models"));
    fs::copy_file(model, app_dir_->file("models") / "silero_vad.onnx");
    model_ = std::make_unique<SileroModelCache>(app_dir_->file("models") / "silero_vad.onnx");
    ASSERT_FALSE(model_->bytes().empty()) << "speech model not loaded from " << model_->path();
    model_->prepare_session();
    ASSERT_TRUE(model_->has_idle_session());

    world_.emplace(platform::make_pulse_audio_input());
    auto device = world_->input->default_input_device();
    ASSERT_TRUE(device && *device);
    auto config = (*device)->default_input_config();
    ASSERT_TRUE(config) << config.error();
    device_rate_ = config->sample_rate;
    idle_streams_ = recording_streams();
  }

  void TearDown() override {
    if (world_) {
      world_->state->phase.store(static_cast<std::uint8_t>(RecordingPhase::Idle));
      world_->runtime.wait_for_threads();
    }
    world_.reset();
    app_dir_.reset();
  }

  // Waits until the microphone has delivered `secs` more of audio.
  void wait_for_audio(double secs) {
    testing::CountingAudioInput& input = *world_->input;
    input.wait_for_frames(input.frames() + static_cast<std::uint64_t>(secs * device_rate_));
  }

  bool enable_agc() const { return GetParam(); }

  // Starts a recording, plays `fixture` into the microphone (or lets `silence` pass), stops it
  // with the controller's 300 ms tail and finalises it.
  std::optional<Recorded> record(const std::optional<fs::path>& fixture,
                                 std::chrono::milliseconds silence = 0ms) {
    testing::AudioWorld& world = *world_;
    AppState& state = *world.state;
    const std::uint64_t generation = state.recording_generation.fetch_add(1) + 1;
    world.session_slot->with([&](std::optional<RecordingSession>& slot) {
      slot.emplace(create_recording_session(world.runtime, *model_, enable_agc(), generation));
    });
    state.phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));
    const std::uint64_t frames_before = world.input->frames();
    CaptureRequest request{
        .app = world.app(),
        .session_slot = world.session_slot,
        .generation = generation,
        .spawn_error_reset = [](const AppHandle&) {},
    };
    spawn_capture_thread(std::move(request));

    // Play only once the microphone delivers, so that none of the fixture is lost to start-up.
    world.input->wait_for_frames(frames_before + 1);

    if (fixture) {
      const int played =
          testing::run_tool({"paplay", "--latency-msec=20", "--device=micsink", fixture->string()});
      if (played != 0) {
        ADD_FAILURE() << "paplay failed with " << played;
        return std::nullopt;
      }
    } else {
      wait_for_audio(std::chrono::duration<double>(silence).count());
    }

    // The stop: Stopping, the tail during which capture goes on, Processing, session taken.
    std::uint8_t expected = static_cast<std::uint8_t>(RecordingPhase::Recording);
    if (!state.phase.compare_exchange_strong(expected,
                                             static_cast<std::uint8_t>(RecordingPhase::Stopping))) {
      ADD_FAILURE() << "phase left Recording during the recording: "
                    << ::testing::PrintToString(static_cast<RecordingPhase>(expected));
      return std::nullopt;
    }
    wait_for_audio(0.3);
    const std::uint64_t frames_at_stop = world.input->frames();
    state.phase.store(static_cast<std::uint8_t>(RecordingPhase::Processing));
    std::optional<RecordingSession> session =
        world.session_slot->with([](std::optional<RecordingSession>& slot) {
          std::optional<RecordingSession> taken = std::move(slot);
          slot.reset();
          return taken;
        });
    if (!session) {
      ADD_FAILURE() << "the session slot was empty at the stop";
      return std::nullopt;
    }

    Recorded out;
    out.dropped_secs =
        static_cast<double>(session->raw_sample_count - session->samples_sent->load()) / 16000.0;
    out.recording = finalize_recording(std::move(*session));
    out.device_secs = static_cast<double>(frames_at_stop - frames_before) / device_rate_;
    // Out of Recording and Stopping, the capture thread lets go of the microphone by itself.
    EXPECT_EQ(world.runtime.wait_for_threads(), 2u) << "the encoder and the capture";
    EXPECT_TRUE(testing::eventually([&] { return recording_streams() <= idle_streams_; }, 5s, 20ms))
        << "the microphone stream stayed open in Processing";
    return out;
  }

  std::vector<std::string> recording_errors() const {
    return world_->fakes.shell.payloads("recording-error");
  }
  RecordingPhase phase() const { return current_phase(*world_->state); }

  std::unique_ptr<testing::TempAppDir> app_dir_;
  std::unique_ptr<SileroModelCache> model_;
  std::optional<testing::AudioWorld> world_;
  std::uint32_t device_rate_ = 0;
  std::size_t idle_streams_ = 0;
};

TEST_P(RecordingPipelineTest, SpeechIsKeptAndTheLongPauseShortened) {
  const fs::path fixture = app_dir_->file("speech48k.wav");
  const testing::SpeechScript script{
      {"Bonjour, ceci est un essai de dictée.", "La suite arrive après une longue pause."},
      kPauseSecs,
      kPadSecs};
  auto written = testing::write_speech_wav(fixture, script, kFixtureRate, 2);
  ASSERT_TRUE(written) << written.error();
  auto played = testing::read_wav(fixture);
  ASSERT_TRUE(played) << played.error();
  const double played_secs = static_cast<double>(played->mono.size()) / played->rate;
  const SoundProfile heard = profile_of(loud_windows(played->mono, played->rate));
  ASSERT_GT(heard.longest_inner_pause_secs, kPauseSecs) << "the fixture holds the long pause";
  ASSERT_GT(heard.loud_secs, 2.0);

  auto recorded = record(fixture);
  ASSERT_TRUE(recorded);
  const FinalizedRecording& rec = recorded->recording;
  const double dropped_secs = recorded->dropped_secs;
  EXPECT_TRUE(recording_errors().empty());
  EXPECT_EQ(phase(), RecordingPhase::Processing);

  // The duration counts the whole recording the encoder was given, pause included: with what
  // the capture had to drop, all of the fixture was captured, and exactly what the microphone
  // delivered (give or take the blocks around the stop).
  EXPECT_GE(rec.duration_secs + dropped_secs, played_secs - 0.25);
  EXPECT_NEAR(rec.duration_secs + dropped_secs, recorded->device_secs, 0.1);

  // The raw samples keep the pause and the dropped blocks; only the silence at the very end is
  // trimmed from them.
  const double raw_secs = static_cast<double>(rec.sample_count) / 16000.0;
  EXPECT_GT(raw_secs, played_secs - kPadSecs - 0.25);
  EXPECT_LE(raw_secs, rec.duration_secs + dropped_secs + 0.1);

  auto decoded = decode_opus(rec.ogg);
  ASSERT_TRUE(decoded) << "not a readable Ogg Opus stream (" << rec.ogg.size() << " bytes)";
  ASSERT_EQ(decoded->channels, 1);
  EXPECT_EQ(decoded->input_rate, 16000u);
  ASSERT_GT(decoded->pcm_total, 0);
  EXPECT_EQ(static_cast<std::int64_t>(decoded->pcm.size()), decoded->pcm_total);
  const double decoded_secs = static_cast<double>(decoded->pcm.size()) / 48000.0;

  const SoundProfile kept = profile_of(loud_windows(decoded->pcm, 48000));
  SCOPED_TRACE(fmt::format(
      "played {:.2f} s, loud {:.2f} s ({:.2f} + {:.2f}), pause {:.2f} s; decoded {:.2f} s, loud "
      "{:.2f} s ({:.2f} + {:.2f}), pause {:.2f} s; dropped {:.2f} s",
      played_secs, heard.loud_secs, heard.loud_before_pause_secs, heard.loud_after_pause_secs,
      heard.longest_inner_pause_secs, decoded_secs, kept.loud_secs, kept.loud_before_pause_secs,
      kept.loud_after_pause_secs, kept.longest_inner_pause_secs, dropped_secs));
  // The stream holds only what the encoder was given.
  EXPECT_LE(decoded_secs, rec.duration_secs + 0.1);
  EXPECT_LE(kept.loud_secs, 1.3 * heard.loud_secs);
  if (dropped_secs > 0) {
    // The encoder fell behind by more than its queue, as the capture reported: the blocks it
    // never got are missing from the stream, whose shape then says nothing of its choices.
    std::cout << fmt::format("note: {:.2f} s dropped, the stream's shape is not checked\n",
                             dropped_secs);
    return;
  }
  EXPECT_TRUE(rec.has_speech);
  // The long pause and the leading silence are left out of the stream, so it is clearly shorter
  // than what was played; the speech itself is all there.
  EXPECT_LT(decoded_secs, played_secs - 2.0);
  EXPECT_LT(decoded_secs, rec.duration_secs - 2.0);
  EXPECT_GT(decoded_secs, heard.loud_secs);
  EXPECT_NEAR(kept.loud_secs, heard.loud_secs, 0.3 * heard.loud_secs);
  EXPECT_LT(kept.longest_inner_pause_secs, 1.6) << "the 3 s pause was not shortened";
  EXPECT_GT(kept.longest_inner_pause_secs, 0.3) << "the pause between the sentences is gone";
  // Both sentences are heard, on their own side of the pause.
  EXPECT_NEAR(kept.loud_before_pause_secs, heard.loud_before_pause_secs,
              0.35 * heard.loud_before_pause_secs);
  EXPECT_NEAR(kept.loud_after_pause_secs, heard.loud_after_pause_secs,
              0.35 * heard.loud_after_pause_secs);
}

TEST_P(RecordingPipelineTest, SilenceAloneHoldsNoSpeech) {
  auto recorded = record(std::nullopt, 2s);
  ASSERT_TRUE(recorded);
  const FinalizedRecording& rec = recorded->recording;
  EXPECT_TRUE(recording_errors().empty());

  EXPECT_FALSE(rec.has_speech);
  // What the capture dropped for an encoder that fell behind is reported, never lost unseen.
  EXPECT_GE(rec.duration_secs + recorded->dropped_secs, 2.0);
  EXPECT_NEAR(rec.duration_secs + recorded->dropped_secs, recorded->device_secs, 0.1);

  // A valid stream that holds next to nothing: the silence is left out or trimmed.
  auto decoded = decode_opus(rec.ogg);
  ASSERT_TRUE(decoded) << "not a readable Ogg Opus stream (" << rec.ogg.size() << " bytes)";
  ASSERT_EQ(decoded->channels, 1);
  EXPECT_LT(static_cast<double>(decoded->pcm.size()) / 48000.0, 0.7);
  const std::vector<bool> loud = loud_windows(decoded->pcm, 48000);
  EXPECT_EQ(std::count(loud.begin(), loud.end(), true), 0);
}

INSTANTIATE_TEST_SUITE_P(RecordingPipeline, RecordingPipelineTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("VoiceProcessingOn")
                                             : std::string("VoiceProcessingOff");
                         });

}  // namespace
}  // namespace tavrik
