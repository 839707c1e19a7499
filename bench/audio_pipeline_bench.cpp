// The recording path against the work it cannot avoid, in one run on one pinned core. The path is
// run the way a recording runs it: the capture callback (the audio server's 1.25 ms pieces gathered
// into 10 ms blocks, mono mix, 48 -> 16 kHz, high-pass, noise suppression, gain control) feeding
// the encoder worker's queue, the worker scoring windows with the real model and encoding the
// frames it keeps into Ogg Opus, then the stop. Its reference is the work no recording path can
// skip: the same conditioning done bare (a plain mono mix, kissfft transforms of the resampler's
// sizes, the audio processing module with the same settings on the same 10 ms frames), bare ONNX
// Runtime on the same windows and bare libopus on the same frames. Every figure is printed beside
// its reference and the ratio, as a median of several interleaved runs (which side goes first
// alternates), in processor time of the process (time the core spent on it, so that other loads on
// a shared machine count less). Every run of the path is checked for blocks its queue dropped; such
// a run is reported and left out of the medians. Nothing is asserted.
//
// A last run feeds the path at the device's pace (the seconds of audio take as long) and reports
// whether its queue dropped anything there.
//
// Usage: audio_pipeline_bench [seconds of audio, default 60] [runs, default 7]
// (the model is models/silero_vad.onnx beside the program, as for the application)
#include <fmt/core.h>
#include <onnxruntime_c_api.h>
#include <opus/opus.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_preprocessor.h"
#include "audio/capture_thread.h"
#include "audio/encoder_worker.h"
#include "audio/input_processing.h"
#include "audio/recording_session.h"
#include "audio/silero_vad.h"
#include "audio/voice_processor.h"
#include "core/app_state.h"
#include "dictation/history.h"
#include "infra/asio_runtime.h"
#include "support/fake_services.h"
#include "support/frames_on_leaving.h"

#ifndef kiss_fft_scalar
#define kiss_fft_scalar float
#endif
#include <kissfft/kiss_fftr.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tavrik;

constexpr std::uint32_t kDeviceRate = 48000;
constexpr std::size_t kBlockFrames = 480;  // 10 ms device blocks, stereo
// What the audio server hands a recording stream at a time (measured on PulseAudio).
constexpr std::size_t kServerPieceFrames = 60;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of the whole process, in milliseconds.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Keeps this thread and every thread it starts later on one CPU: the path's two threads then
// share a core, as they may on a busy desktop, and the comparison holds on a loaded machine.
int pin_to_one_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  int cpu = -1;
  for (int c = CPU_SETSIZE - 1; c >= 0 && cpu < 0; --c) {
    if (CPU_ISSET(c, &allowed)) cpu = c;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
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

// Real speech from espeak-ng when it is installed, repeated to fill the time.
std::vector<float> espeak_speech_16k(std::size_t n) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavrik-bench-speech-" + std::to_string(::getpid()));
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

std::span<const float> device_block(const std::vector<float>& device, std::size_t b) {
  return std::span(device).subspan(b * kBlockFrames * 2, kBlockFrames * 2);
}

// The conditioning of the capture callback, block after block; gives the 16 kHz chunks it queues.
std::vector<std::vector<float>> condition(const std::vector<float>& device) {
  auto pre = AudioPreprocessor::create(kDeviceRate);
  auto vp = VoiceProcessor::create();
  if (!pre || !vp) {
    fmt::print(stderr, "conditioning unavailable: {}\n", !pre ? pre.error() : vp.error());
    std::exit(1);
  }
  std::vector<float> mono_buffer;
  std::vector<float> accumulator;
  std::vector<float> resampled;
  std::vector<std::vector<float>> chunks;
  const std::size_t blocks = device.size() / (kBlockFrames * 2);
  for (std::size_t b = 0; b < blocks; ++b) {
    auto mono = mix_to_mono(device_block(device, b), 2, mono_buffer);
    (void)block_level(mono);
    resampled.clear();
    pre->process(mono, resampled);
    if (resampled.empty()) continue;
    std::vector<float> processed;
    process_frames(accumulator, *vp, resampled, processed);
    if (!processed.empty()) chunks.push_back(std::move(processed));
  }
  return chunks;
}

// Gives back, chunk by chunk, the window results a real detector gave for the same chunks.
class ReplayDetector final : public SpeechDetector {
 public:
  explicit ReplayDetector(const std::vector<std::vector<VadWindowResult>>& results)
      : results_(results) {}
  Result<std::span<const VadWindowResult>, std::string> process_chunk(
      std::span<const float>) override {
    return std::span<const VadWindowResult>(results_[next_++]);
  }

 private:
  const std::vector<std::vector<VadWindowResult>>& results_;
  std::size_t next_ = 0;
};

// --- Bare conditioning: what the capture callback's work comes to without the path around it ---
// Each 10 ms block: the stereo mean, one overlap-add block of the resampler's sizes (a real FFT of
// 2 x 480 frames, a product with the filter's 481 bins, an inverse real FFT of 2 x 160 frames),
// then the audio processing module, set up as the path sets it up, on the 160 samples. The module
// is reached through the path's thin wrapper (it hides the library's two APIs), which adds one call
// and a status check per frame.
class BareConditioning {
 public:
  BareConditioning()
      : forward_(kiss_fftr_alloc(2 * kIn, 0, nullptr, nullptr)),
        inverse_(kiss_fftr_alloc(2 * kOut, 1, nullptr, nullptr)),
        apm_(std::move(*VoiceProcessor::create())) {
    // Any filter costs the same; a plain cut at the new Nyquist frequency.
    for (int k = 0; k <= kIn; ++k) filter_[k] = {k <= kOut ? 1.0f / (2 * kIn) : 0.0f, 0.0f};
  }
  ~BareConditioning() {
    kiss_fftr_free(forward_);
    kiss_fftr_free(inverse_);
  }
  BareConditioning(const BareConditioning&) = delete;
  BareConditioning& operator=(const BareConditioning&) = delete;

  float run(const std::vector<float>& device) {
    float sum = 0.0f;
    const std::size_t blocks = device.size() / (kBlockFrames * 2);
    for (std::size_t b = 0; b < blocks; ++b) {
      const float* in = device.data() + b * kBlockFrames * 2;
      for (int i = 0; i < kIn; ++i) time_in_[i] = (in[2 * i] + in[2 * i + 1]) / 2.0f;
      std::fill(time_in_ + kIn, time_in_ + 2 * kIn, 0.0f);
      kiss_fftr(forward_, time_in_, spectrum_in_);
      for (int k = 0; k <= kOut; ++k) {
        const kiss_fft_cpx a = spectrum_in_[k];
        const kiss_fft_cpx f = filter_[k];
        spectrum_out_[k] = {a.r * f.r - a.i * f.i, a.r * f.i + a.i * f.r};
      }
      kiss_fftri(inverse_, spectrum_out_, time_out_);
      for (int t = 0; t < kOut; ++t) {
        frame_[t] = time_out_[t] + carry_[t];
        carry_[t] = time_out_[kOut + t];
      }
      (void)apm_.process_frame(std::span<const float, kProcessingFrameSamples>(frame_),
                               std::span<float, kProcessingFrameSamples>(processed_));
      sum += processed_[0];
    }
    return sum;
  }

 private:
  static constexpr int kIn = 480;
  static constexpr int kOut = 160;
  kiss_fftr_cfg forward_;
  kiss_fftr_cfg inverse_;
  VoiceProcessor apm_;
  kiss_fft_cpx filter_[kIn + 1] = {};
  float time_in_[2 * kIn] = {};
  kiss_fft_cpx spectrum_in_[kIn + 1] = {};
  kiss_fft_cpx spectrum_out_[kOut + 1] = {};
  float time_out_[2 * kOut] = {};
  float carry_[kOut] = {};
  float frame_[kOut] = {};
  float processed_[kOut] = {};
};

// --- Bare ONNX Runtime: one session, tensors over fixed buffers, outputs bound once ------------

const OrtApi& ort() { return *OrtGetApiBase()->GetApi(ORT_API_VERSION); }

void must(OrtStatus* status) {
  if (status == nullptr) return;
  fmt::print(stderr, "ONNX Runtime: {}\n", ort().GetErrorMessage(status));
  std::exit(1);
}

class BareModel {
 public:
  explicit BareModel(const std::vector<std::uint8_t>& model) {
    must(ort().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bare", &env_));
    OrtSessionOptions* options = nullptr;
    must(ort().CreateSessionOptions(&options));
    must(ort().SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    must(ort().SetIntraOpNumThreads(options, 1));
    must(ort().CreateSessionFromArray(env_, model.data(), model.size(), options, &session_));
    ort().ReleaseSessionOptions(options);
    must(ort().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_));
    const std::int64_t input_shape[] = {1, 576};
    const std::int64_t sr_shape[] = {1};
    const std::int64_t state_shape[] = {2, 1, 128};
    const std::int64_t output_shape[] = {1, 1};
    tensor(input_, 576, input_shape, 2, &values_[0]);
    tensor(&sr_, 1, sr_shape, 1, &values_[1], ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    tensor(state_, 256, state_shape, 3, &values_[2]);
    tensor(output_, 1, output_shape, 2, &values_[3]);
    tensor(state_n_, 256, state_shape, 3, &values_[4]);
  }

  // Scores windows of 576 samples (context and window) one after the other.
  float run(const std::vector<float>& windows) {
    std::fill(std::begin(state_), std::end(state_), 0.0f);
    float sum = 0.0f;
    const char* inputs[] = {"input", "sr", "state"};
    const char* outputs[] = {"output", "stateN"};
    for (std::size_t at = 0; at + 576 <= windows.size(); at += 576) {
      std::copy_n(windows.data() + at, 576, input_);
      const OrtValue* in[] = {values_[0], values_[1], values_[2]};
      OrtValue* out[] = {values_[3], values_[4]};
      must(ort().Run(session_, nullptr, inputs, in, 3, outputs, 2, out));
      std::copy_n(state_n_, 256, state_);
      sum += output_[0];
    }
    return sum;
  }

 private:
  template <class T>
  void tensor(T* data, std::size_t count, const std::int64_t* shape, std::size_t rank,
              OrtValue** out,
              ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    must(ort().CreateTensorWithDataAsOrtValue(memory_, data, count * sizeof(T), shape, rank, type,
                                              out));
  }

  OrtEnv* env_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_ = nullptr;
  float input_[576] = {};
  std::int64_t sr_ = 16000;
  float state_[256] = {};
  float output_[1] = {};
  float state_n_[256] = {};
  OrtValue* values_[5] = {};
};

// --- Bare libopus: the same frames, encoded one after the other --------------------------------

std::size_t bare_opus(const std::vector<std::array<std::int16_t, 320>>& frames) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_AUDIO, &error);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10));
  unsigned char packet[4000];
  std::size_t bytes = 0;
  for (const auto& frame : frames) bytes += opus_encode(encoder, frame.data(), 320, packet, 4000);
  opus_encoder_destroy(encoder);
  return bytes;
}

// Audio packets of an Ogg Opus stream, from the granule position of its last page.
std::uint64_t packets_in(const std::vector<std::uint8_t>& ogg) {
  std::size_t last = 0;
  for (std::size_t at = 0; at + 27 <= ogg.size();) {
    last = at;
    const std::size_t segments = ogg[at + 26];
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments && at + 27 + s < ogg.size(); ++s) body += ogg[at + 27 + s];
    at += 27 + segments + body;
  }
  if (ogg.size() < last + 14) return 0;
  std::int64_t granule = 0;
  std::memcpy(&granule, &ogg[last + 6], 8);
  return granule > 312 ? static_cast<std::uint64_t>((granule - 312) / 960) : 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 60.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const int cpu = pin_to_one_cpu();

  // Whole 20 ms chunks of device audio, so that nothing is left in the conditioning at the stop.
  const std::size_t n16 = static_cast<std::size_t>(seconds * 50) * 320;
  std::vector<float> speech = espeak_speech_16k(n16);
  const char* source = "espeak-ng speech, repeated";
  if (speech.empty()) {
    speech = synthetic_speech_16k(n16);
    source = "synthetic voiced phrases (espeak-ng not found)";
  }
  const std::vector<float> device = to_device(speech);
  const std::size_t blocks = device.size() / (kBlockFrames * 2);

  // Silence the pipeline's own progress lines while measuring.
  std::fflush(stdout);
  FILE* console = fdopen(dup(fileno(stdout)), "w");
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

  // Start-up, as the application does it: the model bytes and the session, once per process.
  SileroModelCache cache(silero_model_path());
  AsioRuntime runtime(1, 1);
  cache.preload();
  auto start = Clock::now();
  cache.prepare_session();
  const double session_build_ms = ms_since(start);
  if (cache.bytes().empty() || !cache.has_idle_session()) {
    fmt::print(console, "The model could not be loaded from {}\n", cache.path().string());
    return 1;
  }

  // What the path will work on, worked out once beforehand: the chunks it queues, the windows it
  // scores (with their 64 samples of context), and the frames it keeps.
  const std::vector<std::vector<float>> chunks = condition(device);
  std::vector<std::vector<VadWindowResult>> window_results;
  {
    auto vad = create_silero_vad(cache);
    for (const auto& chunk : chunks) {
      auto r = vad->process_chunk(chunk);
      window_results.emplace_back(r->begin(), r->end());
    }
  }
  std::vector<float> windows;
  {
    std::vector<float> stream;
    for (const auto& chunk : chunks) stream.insert(stream.end(), chunk.begin(), chunk.end());
    std::vector<float> context(64, 0.0f);
    for (std::size_t at = 0; at + 512 <= stream.size(); at += 512) {
      windows.insert(windows.end(), context.begin(), context.end());
      windows.insert(windows.end(), stream.begin() + at, stream.begin() + at + 512);
      context.assign(stream.begin() + at + 448, stream.begin() + at + 512);
    }
  }
  std::vector<std::array<std::int16_t, 320>> frames;
  std::size_t speech_windows = 0;
  {
    tavrik::testing::FramesOnLeaving kept(std::make_unique<ReplayDetector>(window_results));
    for (const auto& chunk : chunks) kept.handle_chunk(chunk);
    for (const auto& frame : kept.finish()) {
      auto& pcm = frames.emplace_back();
      for (std::size_t i = 0; i < 320; ++i) {
        pcm[i] = static_cast<std::int16_t>(std::clamp(frame[i] * 32767.0f, -32768.0f, 32767.0f));
      }
    }
    for (const auto& r : window_results) {
      speech_windows += std::count_if(r.begin(), r.end(), [](auto w) { return w.is_speech; });
    }
  }
  BareModel bare_model(cache.bytes());

  struct Figures {
    std::vector<double> path, path_wall, setup, stop, ort, opus, bare_condition, condition, detect,
        encode;
  } f;
  std::uint64_t path_frames = 0;
  std::vector<std::string> dropping_runs;
  // The whole path, as a recording runs it: at the device's pace, or compressed so that the
  // worker gets the core once per batch of chunks that wakes it (two 10 ms blocks give one 20 ms
  // chunk at 48 kHz).
  struct PathRun {
    double setup = 0.0, stop = 0.0, path = 0.0, wall = 0.0, duration = 0.0;
    std::uint64_t frames = 0;
  };
  auto run_path = [&](bool real_time) {
    auto state = std::make_shared<AppState>(AppConfig{});
    auto session_slot = std::make_shared<SessionSlot>();
    state->phase = static_cast<std::uint8_t>(RecordingPhase::Recording);
    // The platform doubles the tests use: the level events go to the stand-in shell.
    tavrik::testing::FakeServices fakes;
    CaptureCallbackContext context{
        .app = AppHandle{fakes.record, runtime, state},
        .session_slot = session_slot,
        .probe = std::make_shared<StreamStartupProbe>(),
        .sample_rate = kDeviceRate,
        .channels = 2,
        .generation = 1,
    };
    reserve_block_buffers(context);
    PathRun r;
    const auto begun = Clock::now();
    const double cpu0 = cpu_ms();
    *session_slot->lock() = create_recording_session(runtime, cache, true, 1);
    r.setup = cpu_ms() - cpu0;
    for (std::size_t b = 0; b < blocks; ++b) {
      if (real_time) std::this_thread::sleep_until(begun + b * std::chrono::milliseconds(10));
      // As the audio server hands them over: 60 frames (1.25 ms) at a time.
      const std::span<const float> block = device_block(device, b);
      for (std::size_t at = 0; at < block.size(); at += 2 * kServerPieceFrames) {
        on_input_block(context,
                       block.subspan(at, std::min(2 * kServerPieceFrames, block.size() - at)));
      }
      if (!real_time && (b + 1) % (2 * kEncoderWakeBatch) == 0) sched_yield();
    }
    const double stopping = cpu_ms();
    std::optional<RecordingSession> session;
    std::swap(session, *session_slot->lock());
    const FinalizedRecording done = finalize_recording(std::move(*session));
    r.stop = cpu_ms() - stopping;
    r.path = cpu_ms() - cpu0;
    r.wall = ms_since(begun);
    r.duration = done.duration_secs;
    r.frames = packets_in(done.ogg);
    return r;
  };
  // The queue drops what the worker has not taken when it is full; the log of each drop would
  // flood the console.
  const int saved_stderr = dup(fileno(stderr));
  if (std::freopen("/dev/null", "w", stderr) == nullptr) return 1;
  auto measure_path = [&](int run) {
    const PathRun r = run_path(false);
    if (r.duration + 0.01 < seconds) {
      // The queue was full for a while: this run did less work than a whole recording.
      dropping_runs.push_back(fmt::format("run {}: {:.2f} s of {:.0f} s reached the worker",
                                          run + 1, r.duration, seconds));
      return;
    }
    f.setup.push_back(r.setup);
    f.stop.push_back(r.stop);
    f.path.push_back(r.path);
    f.path_wall.push_back(r.wall);
    path_frames = r.frames;
  };
  auto measure_reference = [&] {
    {
      BareConditioning bare_conditioning;
      const double t = cpu_ms();
      volatile float sink = bare_conditioning.run(device);
      (void)sink;
      f.bare_condition.push_back(cpu_ms() - t);
    }
    double t = cpu_ms();
    volatile float sink = bare_model.run(windows);
    (void)sink;
    f.ort.push_back(cpu_ms() - t);
    t = cpu_ms();
    volatile std::size_t bytes = bare_opus(frames);
    (void)bytes;
    f.opus.push_back(cpu_ms() - t);
  };
  for (int run = 0; run < runs; ++run) {
    // Which side goes first alternates, so that neither always meets a warmer or a busier machine.
    if (run % 2 == 0) {
      measure_path(run);
      measure_reference();
    } else {
      measure_reference();
      measure_path(run);
    }
    double t = 0.0;

    // Stages alone, each on the same input.
    t = cpu_ms();
    (void)condition(device);
    f.condition.push_back(cpu_ms() - t);
    {
      auto vad = create_silero_vad(cache);
      t = cpu_ms();
      for (const auto& chunk : chunks) (void)vad->process_chunk(chunk);
      f.detect.push_back(cpu_ms() - t);
    }
    {
      t = cpu_ms();
      auto worker = EncoderWorker::create(std::make_unique<ReplayDetector>(window_results),
                                          make_counter(), make_counter(), kMidSilenceKeepMs);
      for (const auto& chunk : chunks) worker->handle_chunk(chunk);
      (void)worker->finish();
      f.encode.push_back(cpu_ms() - t);
    }
  }
  // Once more at the device's pace: what a recording meets.
  const PathRun paced = run_path(true);
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_stderr, fileno(stderr));
  close(saved_stderr);

  if (f.path.empty()) {
    fmt::print(console, "audio_pipeline_bench: every run of the path dropped blocks:\n");
    for (const auto& line : dropping_runs) fmt::print(console, "  {}\n", line);
    fmt::print(console, "RATIO audio_pipeline nan (every run dropped blocks)\n");
    return 1;
  }
  const double path = median(f.path);
  const double ort = median(f.ort);
  const double opus = median(f.opus);
  const double conditioning = median(f.bare_condition);
  const double bare = ort + opus + conditioning;
  auto row = [&](const char* what, double figure, const char* reference, double ref) {
    fmt::print(console, "  {:<46} {:8.1f} ms   {:<40} {:8.1f} ms   {:5.2f}x\n", what, figure,
               reference, ref, figure / ref);
  };
  fmt::print(console,
             "audio_pipeline_bench: {:.0f} s of {}, 48 kHz stereo blocks of 10 ms, CPU {}, median "
             "of {} runs ({} of them without a dropped block)\n",
             seconds, source, cpu, runs, f.path.size());
  for (const auto& line : dropping_runs) {
    fmt::print(console, "  dropped blocks, left out: {}\n", line);
  }
  fmt::print(console,
             "  {} windows ({} speech), {} frames encoded by the path, {} by the reference\n",
             windows.size() / 576, speech_windows, path_frames, frames.size());
  fmt::print(console,
             "  at the device's pace ({:.1f} s): {:.2f} s of {:.0f} s reached the worker ({}), "
             "{:.1f} ms of processor time\n",
             paced.wall / 1000.0, paced.duration, seconds,
             paced.duration + 0.01 < seconds ? "blocks DROPPED" : "no dropped block", paced.path);
  fmt::print(console, "  {:<46} {:>11}   {:<40} {:>11}   {:>6}\n", "figure", "time", "reference",
             "time", "ratio");
  const char* reference = "bare conditioning + ORT + libopus";
  row("whole path (callback, queue, worker, stop)", path, reference, bare);
  row("  the same in wall time (one core)", median(f.path_wall), reference, bare);
  row("conditioning (mono, 48->16 kHz, HPF/NS/AGC)", median(f.condition),
      "bare mono + kissfft + APM, same sizes", conditioning);
  row("speech detection (detector over the chunks)", median(f.detect), "bare ORT, same windows",
      ort);
  row("encoding (delay line, Opus, Ogg)", median(f.encode), "bare libopus, same frames", opus);
  row("recording set-up (session, queue, processor)", median(f.setup), reference, bare);
  row("stop (flush, end marker, join, summary)", median(f.stop), reference, bare);
  fmt::print(console, "  model session build, once per process at start-up: {:.1f} ms\n",
             session_build_ms);
  fmt::print(console, "  target: whole path <= 1.1x the bare work ({})\n",
             path / bare <= 1.1 ? "met" : fmt::format("NOT met, {:.2f}x", path / bare));
  fmt::print(console,
             "RATIO audio_pipeline {:.2f} (processor time of the recording path, callback to "
             "stop, against bare conditioning + ORT + libopus on the same audio; medians of {} "
             "runs without a dropped block, {} dropped; at the device's pace: {})\n",
             path / bare, f.path.size(), dropping_runs.size(),
             paced.duration + 0.01 < seconds ? "blocks dropped" : "no dropped block");
  std::fclose(console);
  return 0;
}
