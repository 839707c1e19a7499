#pragma once
// Speech detection: the Silero voice-activity model scores every 512 samples of 16 kHz audio.
//
// The model file is read once into the application's byte cache (Components::voice_model, preloaded
// at set-up, or filled by the first recording). The inference session built from those bytes is
// kept and lent to one recording at a time: each recording's encoder thread gets its own
// `SileroVad` (state, context and pending samples from zero) over the session, which goes back to
// the cache when the detector is dropped. A detector belongs to one thread and is never shared.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavrik {

namespace detail {
struct SileroSessions;
}

inline constexpr float kVadThreshold = 0.3f;
inline constexpr std::size_t kVadWindowSamples = 512;
inline constexpr std::size_t kVadContextSamples = 64;
inline constexpr std::size_t kVadInputSamples = kVadContextSamples + kVadWindowSamples;  // 576
inline constexpr std::size_t kVadStateValues = 2 * 1 * 128;
inline constexpr std::int64_t kVadSampleRate = 16000;

struct VadWindowResult {
  bool is_speech = false;
  float probability = 0.0f;
};

// What the encoder worker needs of a detector: scores a chunk, giving one result per completed
// 512-sample window in window order, or an error text (then no result of the chunk counts). The
// results stay valid until the next call.
class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  virtual Result<std::span<const VadWindowResult>, std::string> process_chunk(
      std::span<const float> chunk) = 0;
};

// One evaluation of the model: "input" [1, 576], "sr" [1], "state" [2, 1, 128] in; the values of
// "output" and "stateN" out, valid until the next evaluation. The ONNX Runtime session implements
// it (onnx_vad_model.h).
struct VadModelOutput {
  std::span<const float> output;
  std::span<const float> state_n;
};

class VadModel {
 public:
  virtual ~VadModel() = default;
  virtual Result<VadModelOutput, std::string> run(std::span<const float> input,
                                                  std::int64_t sample_rate,
                                                  std::span<const float> state) = 0;
};

class SileroVad final : public SpeechDetector {
 public:
  explicit SileroVad(std::unique_ptr<VadModel> model);

  Result<std::span<const VadWindowResult>, std::string> process_chunk(
      std::span<const float> chunk) override;

  float threshold() const { return threshold_; }
  std::span<const float> state() const { return state_; }
  std::span<const float> context() const { return context_; }
  std::size_t pending_size() const { return pending_.size(); }

 private:
  std::unique_ptr<VadModel> model_;
  float threshold_ = kVadThreshold;
  std::vector<float> state_;
  std::vector<float> context_;
  std::vector<float> input_;
  std::vector<float> pending_;
  std::vector<VadWindowResult> results_;
};

// models/silero_vad.onnx inside the application folder.
std::filesystem::path silero_model_path();

// The once-only model byte cache. Empty bytes mean "not cached" (the read failed); once filled it
// never changes, not even after a failure. Callers arriving while another fills it wait.
//
// It also keeps the inference session built from those bytes between recordings: one idle
// session at most, handed to one detector at a time. A detector that finds none idle (a dropped
// recording's worker may still hold it) builds another; the spare is dropped when it comes back.
class SileroModelCache {
 public:
  explicit SileroModelCache(std::filesystem::path path);

  // Fills the cache unless filled; logs the cached size, or a preload warning.
  void preload();
  // Fills the cache silently unless filled (warning on failure); returns the bytes.
  const std::vector<std::uint8_t>& bytes();
  const std::filesystem::path& path() const { return path_; }

  // A session over the cached bytes, lent until the returned model is dropped: the idle one, or a
  // new one. Fails with the runtime's text. The bytes must be cached (non-empty).
  Result<std::unique_ptr<VadModel>, std::string> lend_session();
  // Builds the idle session ahead of the first recording when the bytes are cached and no session
  // exists yet. Silent: a failure shows when a recording asks for the session.
  void prepare_session();
  // Sessions built so far, and whether one is idle now.
  std::size_t sessions_built() const;
  bool has_idle_session() const;

 private:
  std::filesystem::path path_;
  std::once_flag once_;
  std::vector<std::uint8_t> bytes_;
  // Shared with the lent sessions, which may come back after the cache is gone.
  std::shared_ptr<detail::SileroSessions> sessions_;
};

// A detector over the cached bytes' session (lent, see SileroModelCache), or built from the file
// when nothing is cached. Null (with a warning line) when the model cannot be loaded: the
// recording then runs without speech detection.
std::unique_ptr<SileroVad> create_silero_vad(SileroModelCache& cache);

}  // namespace tavrik
