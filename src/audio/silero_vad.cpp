/*
 * Turns a stream of 16 kHz samples into speech decisions and manages the model sessions that make
 * them. `create_silero_vad` first asks `SileroModelCache` for the model bytes and then borrows a
 * session; without bytes it builds the detector from the file. The detector holds back samples
 * that do not fill a window yet, and carries the model state and the tail of each window into the
 * next evaluation. The cache and its lent sessions share one `SileroSessions` block under a mutex,
 * so a session can come back from another thread.
 */
#include "audio/silero_vad.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "audio/onnx_vad_model.h"
#include "base/log.h"
#include "base/result.h"
#include "core/app_dir.h"

namespace tavrik {

namespace {

// Reads the whole file, giving the operating system's error text on failure.
Result<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, &std::fclose);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    bytes.insert(bytes.end(), buffer, buffer + n);
    // A short read means either the end of the file or an error; `ferror` below tells them apart.
    // An empty file gives empty bytes without an error, which the cache's users treat like a
    // failed read.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file)) return std::unexpected(std::string(std::strerror(errno)));
  return bytes;
}

// Rejects stray or missing continuation bytes, overlong forms, surrogates and values above
// U+10FFFF. An empty string is valid.
bool is_valid_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    // The last continuation byte sits at `i + extra`, so that index must lie inside the text
    // before the loop reads it.
    if (i + extra >= text.size()) return false;
    // The mask keeps the payload of the lead byte: 5, 4 or 3 bits for 1, 2 or 3 continuation
    // bytes. For C3 A9, 0x03 shifted by six and joined with 0x29 gives 0xE9.
    char32_t cp = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // `min` catches overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Process-wide, so the line is logged once however many detectors are created.
std::once_flag runtime_announced;

}  // namespace

namespace detail {

// `mutex` guards the other two fields. `built` counts successful builds from the cached bytes and
// never goes down, so it is not the number of sessions alive.
struct SileroSessions {
  std::mutex mutex;
  std::unique_ptr<VadModel> idle;
  std::size_t built = 0;
};

}  // namespace detail

namespace {

// A session on loan to one detector; it goes back to the cache with the detector, unless another
// session is idle by then (the spare is then dropped, so that at most one stays).
class LentSession final : public VadModel {
 public:
  LentSession(std::unique_ptr<VadModel> model, std::shared_ptr<detail::SileroSessions> home)
      : model_(std::move(model)), home_(std::move(home)) {}
  ~LentSession() override {
    // Declared before the lock so that it is destroyed after the unlock: tearing down a session
    // then does not hold up other users of the cache.
    std::unique_ptr<VadModel> spare;
    {
      std::lock_guard lock(home_->mutex);
      if (home_->idle) {
        spare = std::move(model_);
      } else {
        home_->idle = std::move(model_);
      }
    }
  }

  Result<VadModelOutput, std::string> run(std::span<const float> input, std::int64_t sample_rate,
                                          std::span<const float> state) override {
    return model_->run(input, sample_rate, state);
  }

 private:
  std::unique_ptr<VadModel> model_;
  std::shared_ptr<detail::SileroSessions> home_;
};

}  // namespace

SileroVad::SileroVad(std::unique_ptr<VadModel> model)
    : model_(std::move(model)),
      state_(kVadStateValues, 0.0f),
      context_(kVadContextSamples, 0.0f),
      input_(kVadInputSamples, 0.0f) {
  // At most 511 samples are left over between successful calls, so a chunk of up to 513 then fits
  // without reallocation.
  pending_.reserve(2 * kVadWindowSamples);
  results_.reserve(4);
}

// Chunks need not match the window. With chunks of 320 samples, the first gives no result; the
// second makes 640, scores one window and leaves 128 for the next call.
Result<std::span<const VadWindowResult>, std::string> SileroVad::process_chunk(
    std::span<const float> chunk) {
  pending_.insert(pending_.end(), chunk.begin(), chunk.end());
  results_.clear();
  std::size_t taken = 0;
  // Windows leave `pending` before they are scored, also when scoring fails.
  auto drop_taken = [&] {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
  };
  while (pending_.size() - taken >= kVadWindowSamples) {
    // This pointer stays valid during the evaluation because `pending_` is trimmed only after the
    // loop or just before an error return.
    const float* window = pending_.data() + taken;
    taken += kVadWindowSamples;
    std::copy(context_.begin(), context_.end(), input_.begin());
    std::copy(window, window + kVadWindowSamples, input_.begin() + kVadContextSamples);
    // The last 64 samples become the context of the next window. This comes before the evaluation,
    // so the context moves on even when scoring fails, while `state_` keeps its last good values.
    std::copy(window + kVadWindowSamples - kVadContextSamples, window + kVadWindowSamples,
              context_.begin());

    auto out = model_->run(input_, kVadSampleRate, state_);
    if (!out) {
      drop_taken();
      return std::unexpected(out.error());
    }
    const float probability = out->output.empty() ? 0.0f : out->output.front();
    // Checked before the copy, which would otherwise write past the end of `state_` if the model
    // gave too many values.
    if (out->state_n.size() != kVadStateValues) {
      drop_taken();
      return std::unexpected(fmt::format("Failed to reshape state: expected {} values, got {}",
                                         kVadStateValues, out->state_n.size()));
    }
    std::copy(out->state_n.begin(), out->state_n.end(), state_.begin());
    // A NaN compares false, so it never counts as speech.
    results_.push_back(VadWindowResult{probability > threshold_, probability});
  }
  drop_taken();
  return std::span<const VadWindowResult>(results_);
}

std::filesystem::path silero_model_path() { return app_dir() / "models" / "silero_vad.onnx"; }

SileroModelCache::SileroModelCache(std::filesystem::path path)
    : path_(std::move(path)), sessions_(std::make_shared<detail::SileroSessions>()) {}

// Shares `once_` with `bytes`, so whichever runs first does the only read. A failed read uses up
// the flag too, since the lambda returns normally, and is not tried again.
void SileroModelCache::preload() {
  std::call_once(once_, [this] {
    auto bytes = read_file(path_);
    if (!bytes) {
      log::error("WARNING: Failed to preload Silero VAD model from {}: {}", path_.string(),
                 bytes.error());
      return;
    }
    bytes_ = std::move(*bytes);
    log::info("Silero VAD model cached in memory: {} ({:.1f} KB)", path_.string(),
              static_cast<double>(bytes_.size()) / 1024.0);
  });
}

const std::vector<std::uint8_t>& SileroModelCache::bytes() {
  std::call_once(once_, [this] {
    auto bytes = read_file(path_);
    if (!bytes) {
      log::error("WARNING: Failed to load Silero VAD model from {}: {}", path_.string(),
                 bytes.error());
      return;
    }
    bytes_ = std::move(*bytes);
  });
  return bytes_;
}

// Uses `bytes_` directly, so `bytes` or `preload` must have run before. The mutex is not held
// while a model is built, so two callers can build at the same time.
Result<std::unique_ptr<VadModel>, std::string> SileroModelCache::lend_session() {
  {
    std::lock_guard lock(sessions_->mutex);
    if (sessions_->idle) {
      // Moving out of `idle` leaves it null, so the next caller does not get the same session.
      return std::make_unique<LentSession>(std::move(sessions_->idle), sessions_);
    }
  }
  auto model = TRY(create_onnx_vad_model_from_memory(bytes_));
  {
    std::lock_guard lock(sessions_->mutex);
    ++sessions_->built;
  }
  return std::make_unique<LentSession>(std::move(model), sessions_);
}

// Does nothing once a session has been built, even if that one is on loan. A failed build is not
// counted, so a later call tries again.
void SileroModelCache::prepare_session() {
  if (bytes().empty()) return;
  {
    std::lock_guard lock(sessions_->mutex);
    if (sessions_->built > 0) return;
  }
  auto model = create_onnx_vad_model_from_memory(bytes_);
  if (!model) return;
  std::unique_ptr<VadModel> spare;
  std::lock_guard lock(sessions_->mutex);
  ++sessions_->built;
  // Another thread may have built and returned a session while this one was being built without
  // the lock.
  if (sessions_->idle) {
    spare = std::move(*model);
  } else {
    sessions_->idle = std::move(*model);
  }
}

std::size_t SileroModelCache::sessions_built() const {
  std::lock_guard lock(sessions_->mutex);
  return sessions_->built;
}

bool SileroModelCache::has_idle_session() const {
  std::lock_guard lock(sessions_->mutex);
  return sessions_->idle != nullptr;
}

std::unique_ptr<SileroVad> create_silero_vad(SileroModelCache& cache) {
  const std::vector<std::uint8_t>& bytes = cache.bytes();
  std::call_once(runtime_announced, [] { log::info("ONNX Runtime initialized for Silero VAD"); });

  if (!bytes.empty()) {
    auto model = cache.lend_session();
    if (!model) {
      log::error("WARNING: Failed to create Silero VAD from memory: {}. Speech detection disabled.",
                 model.error());
      return nullptr;
    }
    return std::make_unique<SileroVad>(std::move(*model));
  }

  // A session built here belongs to its detector alone and never enters the cache. The lambda
  // gives `TRY` a function to return from, so all failures are logged in one place below.
  auto from_file = [&]() -> Result<std::unique_ptr<SileroVad>, std::string> {
    const std::filesystem::path& path = cache.path();
    std::error_code ec;
    // The `error_code` form reports no exception; a path that cannot be checked counts as not
    // found.
    if (!std::filesystem::exists(path, ec)) {
      return std::unexpected(fmt::format("VAD model not found: {}", path.string()));
    }
    log::info("Loading Silero VAD model from: {}", path.string());
    if (!is_valid_utf8(path.string()))
      return std::unexpected(std::string("Invalid model path encoding"));
    auto model = TRY(create_onnx_vad_model_from_file(path));
    auto vad = std::make_unique<SileroVad>(std::move(model));
    log::info("Silero VAD loaded successfully (threshold: {:.2f})", vad->threshold());
    return vad;
  };
  auto vad = from_file();
  if (!vad) {
    log::error("WARNING: Failed to load Silero VAD: {}. Speech detection disabled.", vad.error());
    return nullptr;
  }
  return std::move(*vad);
}

}  // namespace tavrik
