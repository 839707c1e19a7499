/*
 * Keeps a microphone stream open on a background thread and discards its samples.
 * `start_warm_capture` returns a handle without waiting for the device; the thread opens the
 * stream, polls for a stop request and then closes it. Handle and thread communicate through one
 * `Shared` block that both own, so either may go first. Dropping the handle only asks for the
 * stop, whereas `stop` also waits for the end unless the stream is still being opened.
 */
#include "audio/warm_capture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/log.h"

namespace tavrik {

// `stop` carries the request to the thread; the other fields report progress back. `finished` is
// guarded by `mutex`, while the atomics are used without it.
struct WarmCaptureHandle::Shared {
  std::atomic<bool> stop{false};
  // True until the thread has either opened its stream or given up.
  std::atomic<bool> opening{true};
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
};

namespace {

using Clock = std::chrono::steady_clock;
// Sets how soon a stop request is noticed, at the price of about ten wake-ups a second.
constexpr std::chrono::milliseconds kStopCheck{100};

// An empty id goes straight to the default device. A failed listing, or a device whose name cannot
// be read, counts as no match. Null when there is no default either.
std::unique_ptr<platform::InputDevice> choose_warm_device(platform::AudioInput& input,
                                                          const std::string& microphone_id) {
  if (!microphone_id.empty()) {
    auto devices = input.input_devices();
    if (devices) {
      for (auto& candidate : *devices) {
        auto name = candidate->name();
        if (name && *name == microphone_id) return std::move(candidate);
      }
    }
    log::error("Warm capture: Microphone '{}' not found, using default", microphone_id);
  }
  auto fallback = input.default_input_device();
  return fallback ? std::move(*fallback) : nullptr;
}

// Opens the stream (steps up to "active"); null after a failure, which has been printed.
std::unique_ptr<platform::InputStream> open_warm_stream(platform::AudioInput& input,
                                                        const std::string& microphone_id,
                                                        Clock::time_point started) {
  auto device = choose_warm_device(input, microphone_id);
  if (!device) {
    log::error("Warm capture: No input device available");
    return nullptr;
  }
  auto config = device->default_input_config();
  if (!config) {
    log::error("Warm capture: Failed to get default input config: {}", config.error());
    return nullptr;
  }
  log::info("Warm capture device: {} ({} Hz, {} ch)", device->name().value_or(""),
            config->sample_rate, config->channels);
  const auto format = config->format;
  if (format != platform::SampleFormat::I16 && format != platform::SampleFormat::U16 &&
      format != platform::SampleFormat::F32) {
    log::error("Warm capture: Unsupported sample format");
    return nullptr;
  }
  // Nobody reads these samples: long blocks keep the stream open at a few wake-ups a second.
  platform::StreamConfig idle = *config;
  idle.block_ms = kWarmCaptureBlockMs;
  auto built = device->build_input_stream(
      idle, [](platform::InputBlock) {},
      [](const std::string& message) { log::error("Warm capture stream error: {}", message); });
  if (!built) {
    log::error("Warm capture: Failed to build stream: {}", built.error());
    return nullptr;
  }
  std::unique_ptr<platform::InputStream> stream = std::move(*built);
  if (auto played = stream->play(); !played) {
    log::error("Warm capture: Failed to play stream: {}", played.error());
    return nullptr;
  }
  // Counted from the start of the thread's work, so choosing the device is included.
  const auto startup = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  log::info("Warm capture active! Stream startup: {:.0f}ms", startup);
  return stream;
}

}  // namespace

WarmCaptureHandle::WarmCaptureHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

WarmCaptureHandle& WarmCaptureHandle::operator=(WarmCaptureHandle&& other) noexcept {
  // Without this check, self-assignment would stop the handle's own capture. The previous capture
  // is not waited for, so two streams may overlap briefly.
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

WarmCaptureHandle::~WarmCaptureHandle() { release(); }

// Leaves `shared_` in place; a second call, as from the destructor after `stop`, only sets the
// same flag again.
void WarmCaptureHandle::release() {
  if (shared_) shared_->stop.store(true);
}

void WarmCaptureHandle::stop() && {
  if (!shared_) return;
  shared_->stop.store(true);
  // An opening in progress is not waited for. The thread tests `stop` right after clearing
  // `opening`, so it closes the new stream without further delay.
  if (shared_->opening.load()) return;
  std::unique_lock lock(shared_->mutex);
  // The predicate also covers a thread that finished before the wait began.
  shared_->ended.wait(lock, [&] { return shared_->finished; });
}

// `input` and `clock` are captured by reference and must outlive the thread, which can still be
// running after the handle is gone.
WarmCaptureHandle start_warm_capture(AsyncRuntime& runtime, platform::AudioInput& input,
                                     platform::Clock& clock, std::string microphone_id) {
  auto shared = std::make_shared<WarmCaptureHandle::Shared>();
  auto finish = [](WarmCaptureHandle::Shared& shared) {
    shared.opening.store(false);
    // Setting `finished` under the mutex keeps the notification from falling between the waiter's
    // check and its sleep.
    std::lock_guard lock(shared.mutex);
    shared.finished = true;
    shared.ended.notify_all();
  };
  const bool started =
      runtime.spawn_thread("warm-capture", [&input, &clock, id = std::move(microphone_id), shared,
                                            finish](std::stop_token stop) mutable {
        const auto started = Clock::now();
        log::info("Starting warm audio capture...");
        std::unique_ptr<platform::InputStream> stream = open_warm_stream(input, id, started);
        shared->opening.store(false);
        if (stream) {
          while (!shared->stop.load() && !stop.stop_requested()) clock.sleep_for(kStopCheck);
          log::info("Warm capture stopped");
          // Closed before `finish`, so the stream is gone by the time a waiting `stop` returns.
          stream.reset();
        }
        finish(*shared);
      });
  if (!started) {
    log::error("Warm capture: Failed to start thread");
    // No thread will do this, so it is done here and `stop` returns at once.
    finish(*shared);
  }
  return WarmCaptureHandle(std::move(shared));
}

}  // namespace tavrik
