// The audio path against the private audio server of tests/support/test_session.sh: a virtual
// microphone "vmic" fed through the sink "micsink", and a virtual speaker "spk".
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <thread>

#include "audio/capture_thread.h"
#include "audio/notification_player.h"
#include "audio/sound_player.h"
#include "audio/warm_capture.h"
#include "dictation/history.h"
#include "platform/linux/pulse/audio_input_linux.h"
#include "platform/linux/pulse/audio_output_linux.h"
#include "support/audio_world.h"
#include "support/eventually.h"
#include "support/private_pulse_server.h"
#include "support/skip_or_fail.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::PrivatePulseServer;
using testing::ScopedPulseServer;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  pclose(pipe);
  return out;
}

bool server_available() {
  return std::getenv("PULSE_SERVER") != nullptr && std::system("pactl info >/dev/null 2>&1") == 0;
}

// The peak of a 16-bit PCM WAV file (the fixture), scaled to [-1, 1].
float wav_peak(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Find the "data" chunk.
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size() && std::string(&bytes[pos], 4) != "data") {
    std::uint32_t len;
    std::memcpy(&len, &bytes[pos + 4], 4);
    pos += 8 + len;
  }
  float peak = 0.0f;
  for (std::size_t i = pos + 8; i + 1 < bytes.size(); i += 2) {
    std::int16_t s;
    std::memcpy(&s, &bytes[i], 2);
    peak = std::max(peak, std::fabs(s / 32768.0f));
  }
  return peak;
}

float peak_of(const std::vector<float>& samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

class PulseAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_available()) TAVRIK_SKIP_OR_FAIL("no private audio server (PULSE_SERVER unset)");
    world_.state->recording_generation.store(1);
    dir_ = fs::temp_directory_path() / ("tavrik-pulse-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Spoken French, 48 kHz stereo, a second of silence on each side.
  fs::path speech_fixture() {
    const fs::path raw = dir_ / "speech.wav";
    const fs::path out = dir_ / "speech48k.wav";
    std::system(("espeak-ng -v fr -w " + raw.string() + " 'Bonjour, ceci est un essai.'").c_str());
    std::system(
        ("sox " + raw.string() + " -r 48000 -c 2 -b 16 " + out.string() + " pad 1 1").c_str());
    return out;
  }

  // A session whose encoder body keeps every 16 kHz chunk it receives.
  void install_collecting_session() {
    auto chunks = collected_;
    auto body = [chunks](AudioReceiver rx, SharedCounter, SharedCounter) {
      while (auto message = rx.recv()) {
        if (message->end) break;
        std::lock_guard lock(chunks->first);
        chunks->second.insert(chunks->second.end(), message->samples.begin(),
                              message->samples.end());
      }
      return EncoderOutput{};
    };
    world_.session_slot->with([&](std::optional<RecordingSession>& slot) {
      slot.emplace(create_recording_session_with(world_.runtime, false, 1, body));
    });
  }

  // Starts the capture thread and, unless it is expected to fail, returns once the microphone
  // delivers.
  std::thread start_capture(std::string microphone_id = "", bool wait_for_audio = true) {
    world_.state->phase.store(static_cast<std::uint8_t>(RecordingPhase::Recording));
    CaptureRequest request{
        .app = world_.app(),
        .session_slot = world_.session_slot,
        .microphone_id = std::move(microphone_id),
        .generation = 1,
        .spawn_error_reset = [this](const AppHandle&) { ++resets_; },
    };
    const std::uint64_t before = world_.input->frames();
    std::thread t(run_capture_thread, std::move(request), std::stop_token{});
    if (wait_for_audio) world_.input->wait_for_frames(before + 1);
    return t;
  }

  void end_capture(std::thread& t) {
    if (static_cast<RecordingPhase>(world_.state->phase.load()) == RecordingPhase::Recording) {
      world_.state->phase.store(static_cast<std::uint8_t>(RecordingPhase::Processing));
    }
    t.join();
    world_.session_slot->with([](std::optional<RecordingSession>& slot) { slot.reset(); });
  }

  // Runs a capture to its end, which only a failure brings without a phase change; gives what it
  // wrote to standard error.
  std::string failed_capture(std::string microphone_id = "") {
    ::testing::internal::CaptureStderr();
    std::thread capture = start_capture(std::move(microphone_id), false);
    capture.join();
    return ::testing::internal::GetCapturedStderr();
  }

  std::vector<float> collected() {
    std::lock_guard lock(collected_->first);
    return collected_->second;
  }

  // The input connects to the audio server at its first use.
  testing::AudioWorld world_{platform::make_pulse_audio_input()};
  testing::FakeShell& shell_ = world_.fakes.shell;
  std::atomic<int> resets_{0};
  fs::path dir_;
  std::shared_ptr<std::pair<std::mutex, std::vector<float>>> collected_ =
      std::make_shared<std::pair<std::mutex, std::vector<float>>>();
};

TEST_F(PulseAudioTest, ListsMicrophonesButNotMonitors) {
  auto devices = world_.input->input_devices();
  ASSERT_TRUE(devices);
  std::vector<std::string> names;
  for (auto& d : *devices) names.push_back(d->name().value_or(""));
  EXPECT_NE(std::find(names.begin(), names.end(), "vmic"), names.end());
  for (const auto& n : names) EXPECT_EQ(n.find(".monitor"), std::string::npos) << n;

  auto fallback = world_.input->default_input_device();
  ASSERT_TRUE(fallback && *fallback);
  EXPECT_EQ((*fallback)->name().value_or(""), "vmic");
  EXPECT_EQ((*fallback)->description(), "VirtualMic");
  auto config = (*fallback)->default_input_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 2u);
  EXPECT_EQ(config->format, platform::SampleFormat::F32);
}

TEST_F(PulseAudioTest, RecordsSpeechAtSixteenKilohertzWithItsLevel) {
  const fs::path fixture = speech_fixture();
  const float fixture_peak = wav_peak(fixture);
  ASSERT_GT(fixture_peak, 0.1f);

  install_collecting_session();
  const std::uint64_t frames_before = world_.input->frames();
  std::thread capture = start_capture();
  ASSERT_EQ(std::system(("paplay --latency-msec=20 --device=micsink " + fixture.string()).c_str()),
            0);
  const std::uint64_t frames_at_end = world_.input->frames();
  end_capture(capture);

  EXPECT_TRUE(shell_.payloads("recording-error").empty());
  const std::vector<float> samples = collected();
  // 16 kHz: one sample for every three of the 48 kHz device's frames, give or take the last
  // blocks around the end.
  EXPECT_NEAR(samples.size() / 16000.0, (frames_at_end - frames_before) / 48000.0, 0.1);
  // The speech arrives at its own level (the mono mix of identical channels keeps it).
  EXPECT_NEAR(peak_of(samples), fixture_peak, 0.3f * fixture_peak);
  // The level meter saw the speech.
  float loudest = 0.0f;
  for (const auto& p : shell_.payloads("audio-level")) loudest = std::max(loudest, std::stof(p));
  EXPECT_GT(loudest, 0.02f);
}

// Warm capture's stream leaves the microphone's latency alone; a
// recording opened beside it still gets its first block within the start check and records.
TEST_F(PulseAudioTest, ARecordingBesideWarmCaptureStartsAndRecords) {
  auto streams = [] {
    const std::string listing = run("pactl list short source-outputs");
    return static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n'));
  };
  const std::size_t before = streams();
  ::testing::internal::CaptureStdout();
  WarmCaptureHandle warm = start_warm_capture(world_.runtime, *world_.input, *world_.clock, "");
  const bool warm_open = testing::eventually([&] { return streams() == before + 1; });

  install_collecting_session();
  std::thread capture = start_capture();
  const bool recorded = testing::eventually([&] { return collected().size() >= 1600; });
  end_capture(capture);
  std::move(warm).stop();
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(warm_open) << out;
  EXPECT_NE(out.find("Warm capture active!"), std::string::npos) << out;
  EXPECT_TRUE(recorded);
  EXPECT_TRUE(shell_.payloads("recording-error").empty());
  EXPECT_TRUE(testing::eventually([&] { return streams() == before; }));
}

// Warm capture must keep the microphone running without being handed every block the source
// posts: its stream takes the source out of idle, and the server sends it one peak per long block
// instead of the samples.
TEST_F(PulseAudioTest, WarmCaptureKeepsTheMicrophoneRunningOnPeaksAlone) {
  auto server = PrivatePulseServer::start({"module-null-source source_name=quiet rate=48000"});
  ASSERT_TRUE(server) << server.error();
  ScopedPulseServer use(server->address());
  auto state = [&] {
    std::istringstream listing(server->pactl("list short sources"));
    for (std::string line; std::getline(listing, line);) {
      if (line.find("\tquiet\t") != std::string::npos) return line.substr(line.rfind('\t') + 1);
    }
    return std::string();
  };
  ASSERT_NE(state(), "RUNNING");

  ::testing::internal::CaptureStdout();
  WarmCaptureHandle warm =
      start_warm_capture(world_.runtime, *world_.input, *world_.clock, "quiet");
  const bool running = testing::eventually([&] { return state() == "RUNNING"; });
  const std::string outputs = server->pactl("list source-outputs");
  std::move(warm).stop();
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(running) << out;
  EXPECT_NE(out.find("Warm capture device: quiet (48000 Hz, 2 ch)"), std::string::npos) << out;
  EXPECT_NE(outputs.find("Resample method: peaks"), std::string::npos) << outputs;
  EXPECT_TRUE(testing::eventually([&] { return state() != "RUNNING"; }));
}

// A source whose first data comes late: the remap of a sink that nothing feeds (an idle null
// sink runs with a long latency), as slow to start as a Bluetooth headset switching profile.
TEST_F(PulseAudioTest, AMicrophoneSlowToDeliverItsFirstBlockRecords) {
  auto server =
      PrivatePulseServer::start({"module-null-sink sink_name=feed rate=48000",
                                 "module-remap-source source_name=slowmic master=feed.monitor"});
  ASSERT_TRUE(server) << server.error();
  ScopedPulseServer use(server->address());
  const std::uint64_t before = world_.input->frames();
  const auto started = std::chrono::steady_clock::now();
  std::thread capture = start_capture("slowmic", false);
  // Until the first frames or a failure, whichever comes first.
  testing::eventually(
      [&] {
        return world_.input->frames() != before || !shell_.payloads("recording-error").empty();
      },
      10s);
  const auto first_block = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  RecordProperty("first_block_ms", static_cast<int>(first_block.count()));
  EXPECT_GT(world_.input->frames(), before);
  EXPECT_EQ(static_cast<RecordingPhase>(world_.state->phase.load()), RecordingPhase::Recording);
  end_capture(capture);
  EXPECT_TRUE(shell_.payloads("recording-error").empty())
      << "first block after " << first_block.count() << " ms";
}

TEST_F(PulseAudioTest, MissingMicrophoneFallsBackToTheDefault) {
  ::testing::internal::CaptureStderr();
  std::thread capture = start_capture("no-such-mic");
  // The default microphone delivers: a good second of it.
  world_.input->wait_for_frames(world_.input->frames() + 48000);
  EXPECT_EQ(static_cast<RecordingPhase>(world_.state->phase.load()), RecordingPhase::Recording);
  end_capture(capture);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Microphone 'no-such-mic' not found, using default"), std::string::npos);
  EXPECT_TRUE(shell_.payloads("recording-error").empty());
}

TEST_F(PulseAudioTest, UnpluggedMicrophoneGivesOneDisconnect) {
  const std::string module =
      run("pactl list short modules | awk '/module-remap-source/ {print $1}'");
  ASSERT_FALSE(module.empty());
  std::thread capture = start_capture();
  ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
  ASSERT_TRUE(shell_.wait_for_emits("recording-error", 1));
  end_capture(capture);  // once joined, the stream and its callbacks are gone
  // Put the microphone back as tests/support/pulse_env.sh made it.
  std::system(
      "pactl load-module module-remap-source source_name=vmic master=micsink.monitor "
      "source_properties=device.description=VirtualMic >/dev/null && pactl set-default-source "
      "vmic");

  EXPECT_EQ(shell_.payloads("recording-error"), std::vector<std::string>{"\"mic_disconnected\""});
  EXPECT_EQ(static_cast<RecordingPhase>(world_.state->phase.load()), RecordingPhase::Error);
  EXPECT_EQ(resets_.load(), 1);
}

// With no microphone the server makes the monitor of its output the default source. A monitor is
// never an input: not as the default, not as the fall-back for a microphone that is gone, and not
// in the device list.
TEST_F(PulseAudioTest, AMonitorIsNeverTakenAsTheMicrophone) {
  auto server = PrivatePulseServer::start({"module-null-sink sink_name=out rate=48000"});
  ASSERT_TRUE(server) << server.error();
  ASSERT_EQ(server->pactl("get-default-source"), "out.monitor\n");
  ScopedPulseServer use(server->address());

  auto input = world_.input;
  auto devices = input->input_devices();
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());
  auto fallback = input->default_input_device();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, nullptr);

  struct Case {
    const char* microphone_id;
    bool not_found_line;
  };
  for (const Case& c : {Case{"", false}, Case{"out.monitor", true}}) {
    SCOPED_TRACE(c.microphone_id);
    shell_.clear_records();
    const std::string err = failed_capture(c.microphone_id);
    EXPECT_EQ(shell_.payloads("recording-error"), std::vector<std::string>{"\"mic_not_found\""});
    EXPECT_EQ(static_cast<RecordingPhase>(world_.state->phase.load()), RecordingPhase::Error);
    EXPECT_EQ(err.find("not found, using default") != std::string::npos, c.not_found_line) << err;
  }
  EXPECT_EQ(resets_.load(), 0);
}

// Nothing listening where the server should be (none started, or one that crashed and left its
// socket) is the no-device case, not a refusal.
TEST_F(PulseAudioTest, NoServerListeningMeansNoMicrophone) {
  const fs::path stale = dir_ / "stale-native";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // bound, never listened on
  }
  struct Case {
    const char* what;
    std::string address;
  };
  const Case cases[] = {{"socket left by a crashed server", "unix:" + stale.string()},
                        {"no socket at all", "unix:" + (dir_ / "none" / "native").string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedPulseServer use(c.address);
    auto input = world_.input;
    auto devices = input->input_devices();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().kind, platform::DeviceLookupFailure::Unavailable);
    auto fallback = input->default_input_device();
    ASSERT_FALSE(fallback);
    EXPECT_EQ(fallback.error().kind, platform::DeviceLookupFailure::Unavailable);

    shell_.clear_records();
    resets_ = 0;
    const std::string err = failed_capture();
    EXPECT_EQ(shell_.payloads("recording-error"), std::vector<std::string>{"\"mic_not_found\""});
    EXPECT_EQ(resets_.load(), 0);
    EXPECT_EQ(err.find("refused"), std::string::npos) << err;
  }
}

// A server that answers and turns this client away (its cookie does not match) is a refusal.
TEST_F(PulseAudioTest, AServerThatTurnsTheClientAwayDeniesAccess) {
  const int port = testing::free_loopback_port();
  ASSERT_GT(port, 0);
  auto server = PrivatePulseServer::start(
      {"module-null-sink sink_name=out rate=48000",
       "module-native-protocol-tcp listen=127.0.0.1 port=" + std::to_string(port) +
           " auth-anonymous=0 auth-cookie-enabled=1 auth-cookie=" +
           (dir_ / "server-cookie").string()});
  ASSERT_TRUE(server) << server.error();
  const fs::path client_cookie = dir_ / "client-cookie";
  std::ofstream(client_cookie, std::ios::binary) << std::string(256, '\x22');
  ScopedPulseServer use("tcp:127.0.0.1:" + std::to_string(port), client_cookie.string());

  auto fallback = world_.input->default_input_device();
  ASSERT_FALSE(fallback);
  EXPECT_EQ(fallback.error().kind, platform::DeviceLookupFailure::AccessDenied);

  failed_capture();
  EXPECT_EQ(shell_.payloads("recording-error"), std::vector<std::string>{"\"mic_access_denied\""});
  EXPECT_EQ(resets_.load(), 1);
}

TEST_F(PulseAudioTest, SoundPlayerFollowsTheDefaultOutput) {
  auto output = platform::make_pulse_audio_output();
  std::binary_semaphore changed(0);
  std::atomic<int> changes{0};
  auto watch = output->watch_default_output([&] {
    ++changes;
    changed.release();
  });
  ASSERT_TRUE(watch) << watch.error();

  SoundPlayer player(*output, *world_.clock);
  player.start();
  ASSERT_NE(player.output(), nullptr);
  EXPECT_EQ(player.output()->device_name(), "spk");

  // The default output changes while a sound plays.
  std::vector<std::uint8_t> pop(sound_file_bytes("pop").begin(), sound_file_bytes("pop").end());
  ASSERT_FALSE(pop.empty());
  std::thread playing([&] { player.handle(notification::Play{pop, 1.0f}); });
  ASSERT_EQ(std::system("pactl set-default-sink micsink"), 0);
  playing.join();
  ASSERT_TRUE(changed.try_acquire_for(10s)) << "the watch never heard of the change";
  EXPECT_EQ(changes.load(), 1);
  player.handle(notification::RecreateStream{});
  ASSERT_NE(player.output(), nullptr);
  EXPECT_EQ(player.output()->device_name(), "micsink");

  // The next sound is heard on the new output: the microphone listens to micsink.
  install_collecting_session();
  std::thread capture = start_capture();
  player.handle(notification::Play{pop, 1.0f});
  end_capture(capture);
  std::system("pactl set-default-sink spk");
  EXPECT_GT(peak_of(collected()), 0.05f);
}

}  // namespace
}  // namespace tavrik
