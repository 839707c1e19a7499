#include "audio/warm_capture.h"

#include <fmt/core.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "audio/audio_backends.h"

namespace tavrik {

struct WarmCaptureHandle::Shared {
  std::atomic<bool> stop{false};
  // True until the thread has either opened its stream or given up.
  std::atomic<bool> opening{true};
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kStopCheck{100};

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
    fmt::print(stderr, "Warm capture: Microphone '{}' not found, using default\n", microphone_id);
  }
  auto fallback = input.default_input_device();
  return fallback ? std::move(*fallback) : nullptr;
}

// Opens the stream (steps up to "active"); null after a failure, which has been printed.
std::unique_ptr<platform::InputStream> open_warm_stream(const std::string& microphone_id,
                                                        Clock::time_point started) {
  std::shared_ptr<platform::AudioInput> input = audio_input();
  auto device = choose_warm_device(*input, microphone_id);
  if (!device) {
    fmt::print(stderr, "Warm capture: No input device available\n");
    return nullptr;
  }
  auto config = device->default_input_config();
  if (!config) {
    fmt::print(stderr, "Warm capture: Failed to get default input config: {}\n", config.error());
    return nullptr;
  }
  fmt::print("Warm capture device: {} ({} Hz, {} ch)\n", device->name().value_or(""),
             config->sample_rate, config->channels);
  const auto format = config->format;
  if (format != platform::SampleFormat::I16 && format != platform::SampleFormat::U16 &&
      format != platform::SampleFormat::F32) {
    fmt::print(stderr, "Warm capture: Unsupported sample format\n");
    return nullptr;
  }
  // Nobody reads these samples: long blocks keep the stream open at a few wake-ups a second.
  platform::StreamConfig idle = *config;
  idle.block_ms = WARM_CAPTURE_BLOCK_MS;
  auto built = device->build_input_stream(
      idle, [](platform::InputBlock) {},
      [](const std::string& message) {
        fmt::print(stderr, "Warm capture stream error: {}\n", message);
      });
  if (!built) {
    fmt::print(stderr, "Warm capture: Failed to build stream: {}\n", built.error());
    return nullptr;
  }
  std::unique_ptr<platform::InputStream> stream = std::move(*built);
  if (auto played = stream->play(); !played) {
    fmt::print(stderr, "Warm capture: Failed to play stream: {}\n", played.error());
    return nullptr;
  }
  const auto startup = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  fmt::print("Warm capture active! Stream startup: {:.0f}ms\n", startup);
  return stream;
}

}  // namespace

WarmCaptureHandle::WarmCaptureHandle(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

WarmCaptureHandle& WarmCaptureHandle::operator=(WarmCaptureHandle&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

WarmCaptureHandle::~WarmCaptureHandle() { release(); }

void WarmCaptureHandle::release() {
  if (shared_) shared_->stop.store(true);
  if (thread_.joinable()) thread_.detach();
}

void WarmCaptureHandle::stop() && {
  if (!shared_) return;
  shared_->stop.store(true);
  if (!thread_.joinable()) return;
  if (shared_->opening.load()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool WarmCaptureHandle::opening() const { return shared_ && shared_->opening.load(); }

WarmCaptureHandle start_warm_capture(std::string microphone_id) {
  auto shared = std::make_shared<WarmCaptureHandle::Shared>();
  std::thread thread;
  try {
    thread = std::thread([id = std::move(microphone_id), shared]() mutable {
      const auto started = Clock::now();
      fmt::print("Starting warm audio capture...\n");
      std::unique_ptr<platform::InputStream> stream = open_warm_stream(id, started);
      shared->opening.store(false);
      if (!stream) return;
      while (!shared->stop.load()) std::this_thread::sleep_for(kStopCheck);
      fmt::print("Warm capture stopped\n");
      stream.reset();
    });
  } catch (const std::system_error& e) {
    fmt::print(stderr, "Warm capture: Failed to start thread: {}\n", e.what());
    shared->opening.store(false);
  }
  return WarmCaptureHandle(std::move(shared), std::move(thread));
}

}  // namespace tavrik
