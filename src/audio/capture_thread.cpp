#include "audio/capture_thread.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "audio/audio_backends.h"
#include "audio/input_processing.h"
#include "core/json.h"

namespace tavrik {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kDeviceAttempts = 3;
constexpr milliseconds kDeviceRetryPause{300};
constexpr int kStreamAttempts = 3;
constexpr milliseconds kFirstBlockWait{100};
constexpr milliseconds kFirstBlockPoll{5};
constexpr milliseconds kStreamRetryPause{50};
constexpr milliseconds kPhaseCheck{50};

// Shared by every stream of one capture thread: one recording reports one stream error.
struct ErrorContext {
  AppHandle app;
  std::uint64_t generation = 0;
  ErrorResetSpawner spawn_error_reset;
  std::atomic<bool> reported{false};
};

RecordingPhase phase_of(const AppState& state) {
  return static_cast<RecordingPhase>(state.phase.load());
}

// Error phase, event and (where marked) the 3 s reset; only while this recording is current, so a
// failure of an abandoned capture cannot overwrite a newer recording's phase.
void report_failure(const AppHandle& app, std::uint64_t generation,
                    const ErrorResetSpawner& spawn_error_reset, CaptureFailure failure) {
  if (!is_current_recording(*app.state, generation)) return;
  const CaptureFailureInfo info = capture_failure_info(failure);
  app.state->phase.store(static_cast<std::uint8_t>(RecordingPhase::Error));
  (void)emit_recording_error(app, info.code);
  if (info.resets_after_error && spawn_error_reset) spawn_error_reset(app);
}

void on_stream_error(ErrorContext& context, const std::string& message) {
  fmt::print(stderr, "Audio stream error: {}\n", message);
  if (context.reported.exchange(true)) return;
  report_failure(context.app, context.generation, context.spawn_error_reset,
                 CaptureFailure::StreamError);
}

struct ChosenDevice {
  std::unique_ptr<platform::InputDevice> device;
  platform::StreamConfig config;
};

// The device choice with its three attempts; the failure carries the last attempt's reason.
std::expected<ChosenDevice, CaptureFailure> choose_device(platform::AudioInput& input,
                                                          const std::string& microphone_id) {
  CaptureFailure failure = CaptureFailure::NoDevice;
  for (int attempt = 0; attempt < kDeviceAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kDeviceRetryPause);
    std::unique_ptr<platform::InputDevice> device;
    if (!microphone_id.empty()) {
      auto devices = input.input_devices();
      if (devices) {
        for (auto& candidate : *devices) {
          auto name = candidate->name();
          if (name && *name == microphone_id) {
            device = std::move(candidate);
            break;
          }
        }
      }
      if (!device) {
        fmt::print(stderr, "Microphone '{}' not found, using default\n", microphone_id);
      }
    }
    if (!device) {
      auto fallback = input.default_input_device();
      if (!fallback && fallback.error().kind == platform::DeviceLookupFailure::AccessDenied) {
        fmt::print(stderr, "Audio server refused access: {}\n", fallback.error().message);
        return std::unexpected(CaptureFailure::AccessDenied);
      }
      if (fallback) device = std::move(*fallback);
    }
    if (!device) {
      failure = CaptureFailure::NoDevice;
      continue;
    }
    auto config = device->default_input_config();
    if (!config) {
      failure = CaptureFailure::ConfigUnreadable;
      continue;
    }
    return ChosenDevice{std::move(device), *config};
  }
  return std::unexpected(failure);
}

bool capturable(platform::SampleFormat format) {
  return format == platform::SampleFormat::I16 || format == platform::SampleFormat::U16 ||
         format == platform::SampleFormat::F32;
}

bool wait_for_first_block(const StreamStartupProbe& probe) {
  const auto t0 = Clock::now();
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - t0);
    if (probe.callback_seen.load()) return true;
    if (elapsed >= kFirstBlockWait) return false;
    std::this_thread::sleep_for(kFirstBlockPoll);
  }
}

}  // namespace

std::expected<void, std::string> emit_recording_error(const AppHandle& app, std::string_view code) {
  if (app.shell == nullptr) return std::unexpected(std::string("no shell"));
  return app.shell->emit("recording-error", Json(std::string(code)).dump());
}

bool is_current_recording(const AppState& state, std::uint64_t generation) {
  return state.recording_generation.load() == generation;
}

void observe_block(StreamStartupProbe& probe) {
  if (!probe.callback_seen.load()) probe.callback_seen.store(true);
}

void convert_i16(std::span<const std::int16_t> in, std::vector<float>& out) {
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) * 0x1p-15f;
}

void convert_u16(std::span<const std::uint16_t> in, std::vector<float>& out) {
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[i] = (static_cast<float>(in[i]) + -32768.0f) * 0x1p-15f;
  }
}

void reserve_block_buffers(CaptureCallbackContext& context) {
  const std::size_t frames = std::max<std::size_t>(1024, context.sample_rate / 10);
  context.mono_buffer.reserve(frames);
  context.converted.reserve(frames * std::max<std::size_t>(1, context.channels));
}

void on_input_block(CaptureCallbackContext& context, const platform::InputBlock& block) {
  std::span<const float> samples;
  if (const auto* f32 = std::get_if<std::span<const float>>(&block)) {
    samples = *f32;
  } else if (const auto* i16 = std::get_if<std::span<const std::int16_t>>(&block)) {
    convert_i16(*i16, context.converted);
    samples = context.converted;
  } else {
    convert_u16(std::get<std::span<const std::uint16_t>>(block), context.converted);
    samples = context.converted;
  }
  observe_block(*context.probe);
  process_input_block(samples, context.channels, context.sample_rate, context.mono_buffer,
                      context.callback_count, context.generation, *context.app.state,
                      *context.session_slot, context.app);
}

void run_capture_thread(CaptureRequest request) {
  const AppHandle& app = request.app;
  const std::uint64_t generation = request.generation;
  auto fail = [&](CaptureFailure failure) {
    report_failure(app, generation, request.spawn_error_reset, failure);
  };

  std::shared_ptr<platform::AudioInput> input = audio_input();
  auto chosen = choose_device(*input, request.microphone_id);
  if (!chosen) return fail(chosen.error());
  const platform::StreamConfig config = chosen->config;

  if (!capturable(config.format)) {
    fmt::print(stderr, "Unsupported sample format: {}\n",
               platform::sample_format_name(config.format));
    return fail(CaptureFailure::UnsupportedFormat);
  }
  // A device claiming 0 Hz or 0 channels would never produce a usable block.
  if (config.sample_rate == 0 || config.channels == 0) {
    fmt::print(stderr, "Unsupported stream configuration: {} Hz, {} channels\n", config.sample_rate,
               config.channels);
    return fail(CaptureFailure::UnsupportedFormat);
  }

  auto probe = std::make_shared<StreamStartupProbe>();
  auto error_context = std::make_shared<ErrorContext>();
  error_context->app = app;
  error_context->generation = generation;
  error_context->spawn_error_reset = request.spawn_error_reset;

  std::unique_ptr<platform::InputStream> stream;
  for (int attempt = 0;; ++attempt) {
    auto context = std::make_shared<CaptureCallbackContext>();
    context->app = app;
    context->session_slot = request.session_slot;
    context->probe = probe;
    context->sample_rate = config.sample_rate;
    context->channels = config.channels;
    context->generation = generation;
    reserve_block_buffers(*context);

    auto built = chosen->device->build_input_stream(
        config, [context](platform::InputBlock block) { on_input_block(*context, block); },
        [error_context](const std::string& message) { on_stream_error(*error_context, message); });
    if (!built) {
      fmt::print(stderr, "Failed to build input stream: {}\n", built.error());
      return fail(CaptureFailure::BuildFailed);
    }
    stream = std::move(*built);
    if (auto played = stream->play(); !played) {
      fmt::print(stderr, "Failed to play audio stream: {}\n", played.error());
      stream.reset();
      return fail(CaptureFailure::StartFailed);
    }
    if (wait_for_first_block(*probe)) break;
    stream.reset();
    if (attempt + 1 == kStreamAttempts) return fail(CaptureFailure::Unresponsive);
    probe->callback_seen.store(false);
    std::this_thread::sleep_for(kStreamRetryPause);
  }

  auto capturing = [&] {
    const RecordingPhase phase = phase_of(*app.state);
    return (phase == RecordingPhase::Recording || phase == RecordingPhase::Stopping) &&
           is_current_recording(*app.state, generation);
  };
  while (capturing()) std::this_thread::sleep_for(kPhaseCheck);
  stream.reset();
}

void spawn_capture_thread(CaptureRequest request) {
  // Kept outside the thread so that a thread that cannot start can still be reported.
  AppHandle app = request.app;
  std::uint64_t generation = request.generation;
  ErrorResetSpawner spawn_error_reset = request.spawn_error_reset;
  try {
    std::thread(run_capture_thread, std::move(request)).detach();
  } catch (const std::system_error& e) {
    fmt::print(stderr, "Failed to start capture thread: {}\n", e.what());
    report_failure(app, generation, spawn_error_reset, CaptureFailure::StartFailed);
  }
}

}  // namespace tavrik
