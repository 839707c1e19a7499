// One minute of speech-like audio through the recording path on one core: conditioning (mono mix,
// 48 kHz -> 16 kHz, high-pass / noise suppression / gain control), speech detection with the real
// model, and Opus/Ogg encoding with pause cutting. Prints each stage's speed as a multiple of real
// time, the model time per 512-sample window, and the peak resident memory.
//
// Usage: audio_pipeline_bench [model path]   (default: models/silero_vad.onnx beside the program)
#include <fmt/core.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_preprocessor.h"
#include "audio/encoder_worker.h"
#include "audio/input_processing.h"
#include "audio/silero_vad.h"
#include "audio/voice_processor.h"
#include "core/app_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrik::SharedCounter;

constexpr double kSeconds = 60.0;
constexpr std::uint32_t kDeviceRate = 48000;
constexpr std::size_t kBlockFrames = 480;  // 10 ms device blocks, stereo

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Voiced syllables (a gliding fundamental with decaying harmonics, 4 Hz syllable envelope) in
// phrases of 1.5 to 4 s separated by pauses of 0.3 to 1.2 s, plus a little noise.
std::vector<float> synthetic_speech_16k(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  std::vector<float> out(n);
  std::size_t i = 0;
  double phase = 0.0;
  while (i < n) {
    const std::size_t phrase = static_cast<std::size_t>((1.5f + 2.5f * uni(rng)) * 16000);
    const float f0 = 110.0f + 90.0f * uni(rng);
    for (std::size_t k = 0; k < phrase && i < n; ++k, ++i) {
      const double t = static_cast<double>(k) / 16000.0;
      const double f = f0 * (1.0 + 0.1 * std::sin(2 * M_PI * 0.7 * t));
      phase += 2 * M_PI * f / 16000.0;
      double v = 0;
      for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
      const double envelope = std::pow(std::sin(M_PI * std::fmod(t * 4.0, 1.0)), 2.0);
      out[i] = static_cast<float>(0.12 * envelope * v) + noise(rng);
    }
    const std::size_t pause = static_cast<std::size_t>((0.3f + 0.9f * uni(rng)) * 16000);
    for (std::size_t k = 0; k < pause && i < n; ++k, ++i) out[i] = noise(rng);
  }
  return out;
}

// Real speech from espeak-ng when it is installed, repeated to fill the minute.
std::vector<float> espeak_speech_16k(std::size_t n) {
  const auto dir = std::filesystem::temp_directory_path() / "tavrik-bench-speech";
  std::filesystem::create_directories(dir);
  const auto wav = dir / "s.wav";
  const auto raw = dir / "s.f32";
  const std::string cmd =
      "command -v espeak-ng >/dev/null && command -v sox >/dev/null && espeak-ng -v fr -w '" +
      wav.string() +
      "' 'Bonjour, ceci est un essai de dictée. Nous parlons un peu, puis nous faisons une "
      "pause.' && sox '" +
      wav.string() + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() +
      "' pad 0 0.8 2>/dev/null";
  std::vector<float> once;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    once.resize(bytes.size() / sizeof(float));
    std::memcpy(once.data(), bytes.data(), once.size() * sizeof(float));
  }
  std::filesystem::remove_all(dir);
  std::vector<float> out;
  if (once.empty()) return out;
  out.reserve(n);
  while (out.size() < n) {
    out.insert(out.end(), once.begin(), once.begin() + std::min(once.size(), n - out.size()));
  }
  return out;
}

// The device's view: 48 kHz stereo (a crude 3x upsampling is fine, the resampler gets real work).
std::vector<float> to_device(const std::vector<float>& mono16k) {
  std::vector<float> out;
  out.reserve(mono16k.size() * 3 * 2);
  for (std::size_t i = 0; i < mono16k.size(); ++i) {
    const float a = mono16k[i];
    const float b = i + 1 < mono16k.size() ? mono16k[i + 1] : a;
    for (int k = 0; k < 3; ++k) {
      const float v = a + (b - a) * static_cast<float>(k) / 3.0f;
      out.push_back(v);
      out.push_back(v * 0.9f);
    }
  }
  return out;
}

// Conditioning of every device block, as the capture callback does it; gives the 16 kHz blocks.
std::vector<std::vector<float>> condition(const std::vector<float>& device, double* elapsed) {
  auto pre = tavrik::AudioPreprocessor::create(kDeviceRate);
  auto vp = tavrik::VoiceProcessor::create();
  if (!pre || !vp) {
    fmt::print(stderr, "conditioning unavailable: {}\n", !pre ? pre.error() : vp.error());
    std::exit(1);
  }
  std::vector<float> mono_buffer;
  std::vector<float> accumulator;
  std::vector<std::vector<float>> blocks;
  const auto start = Clock::now();
  for (std::size_t at = 0; at + kBlockFrames * 2 <= device.size(); at += kBlockFrames * 2) {
    auto mono =
        tavrik::mix_to_mono(std::span(device.data() + at, kBlockFrames * 2), 2, mono_buffer);
    (void)tavrik::block_level(mono);
    std::vector<float> resampled;
    pre->process(mono, resampled);
    if (resampled.empty()) continue;
    std::vector<float> b;
    tavrik::process_frames(accumulator, *vp, resampled, b);
    if (!b.empty()) blocks.push_back(std::move(b));
  }
  *elapsed = seconds_since(start);
  return blocks;
}

SharedCounter counter() { return tavrik::make_counter(); }

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path model =
      argc > 1 ? std::filesystem::path(argv[1]) : tavrik::app_dir() / "models" / "silero_vad.onnx";
  const std::size_t n16 = static_cast<std::size_t>(kSeconds * 16000);

  std::vector<float> speech = espeak_speech_16k(n16);
  const char* source = "espeak-ng speech, repeated";
  if (speech.empty()) {
    speech = synthetic_speech_16k(n16);
    source = "synthetic voiced phrases (espeak-ng not found)";
  }
  const std::vector<float> device = to_device(speech);
  fmt::print("Input: {:.0f} s of {}, delivered as 48 kHz stereo blocks of 10 ms\n", kSeconds,
             source);

  // Silence the pipeline's own progress lines while measuring.
  std::fflush(stdout);
  FILE* console = fdopen(dup(fileno(stdout)), "w");
  std::freopen("/dev/null", "w", stdout);

  double t_condition = 0;
  const std::vector<std::vector<float>> blocks = condition(device, &t_condition);

  tavrik::SileroModelCache cache(model);
  auto vad = tavrik::create_silero_vad(cache);
  if (!vad) {
    fmt::print(console, "The model could not be loaded from {}\n", model.string());
    return 1;
  }
  std::size_t windows = 0;
  std::size_t speech_windows = 0;
  auto start = Clock::now();
  for (const auto& b : blocks) {
    auto r = vad->process_chunk(b);
    if (!r) continue;
    windows += r->size();
    for (const auto& w : *r) speech_windows += w.is_speech ? 1 : 0;
  }
  const double t_detect = seconds_since(start);

  double t_encode = 0;
  {
    auto worker = tavrik::EncoderWorker::create(nullptr, counter(), counter(), 500);
    start = Clock::now();
    for (const auto& b : blocks) worker->handle_chunk(b);
    (void)worker->finish();
    t_encode = seconds_since(start);
  }

  // The whole path: conditioning, then the worker with its own detector, block after block.
  double t_whole_condition = 0;
  std::size_t ogg_bytes = 0;
  std::uint64_t frames = 0;
  std::uint64_t skipped = 0;
  // Building the detector's session is a one-off per recording, shown apart.
  start = Clock::now();
  auto whole_vad = tavrik::create_silero_vad(cache);
  const double t_setup = seconds_since(start);
  start = Clock::now();
  const auto whole_blocks = condition(device, &t_whole_condition);
  {
    auto worker = tavrik::EncoderWorker::create(std::move(whole_vad), counter(), counter(), 500);
    for (const auto& b : whole_blocks) worker->handle_chunk(b);
    ogg_bytes = worker->finish().ogg_bytes.size();
    frames = worker->frames_encoded();
    skipped = worker->mid_skipped();
  }
  const double t_whole = seconds_since(start);

  std::fflush(stdout);
  auto line = [&](const char* what, double t) {
    fmt::print(console, "  {:<44} {:8.1f} ms  {:7.1f}x real time\n", what, t * 1000, kSeconds / t);
  };
  line("conditioning (mono, 48->16 kHz, HPF/NS/AGC)", t_condition);
  line("speech detection (real model)", t_detect);
  line("encoding (delay line, Opus, Ogg)", t_encode);
  line("whole path, one core", t_whole);
  fmt::print(console, "  detector set-up per recording (session from cached bytes): {:.1f} ms\n",
             t_setup * 1000);
  fmt::print(console, "  model time per 512-sample window: {:.3f} ms ({} windows, {} speech)\n",
             t_detect * 1000 / static_cast<double>(std::max<std::size_t>(windows, 1)), windows,
             speech_windows);
  fmt::print(console, "  encoded {} frames, {} pause frames left out, {} Ogg bytes ({:.1f} kb/s)\n",
             frames, skipped, ogg_bytes,
             static_cast<double>(ogg_bytes) * 8 / 1000 / (static_cast<double>(frames) * 0.02));
  fmt::print(console, "  peak resident memory: {:.1f} MiB\n",
             static_cast<double>(peak_rss_kib()) / 1024.0);
  fmt::print(console, "  target: whole path at least 50x real time ({})\n",
             kSeconds / t_whole >= 50 ? "met" : "NOT met");
  std::fclose(console);
  return 0;
}
