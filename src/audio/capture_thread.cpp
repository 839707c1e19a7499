#include "audio/capture_thread.h"

#include <algorithm>
#include <chrono>

#include "audio/input_processing.h"
#include "base/log.h"
#include "base/result.h"
#include "core/events.h"

namespace tavrik {

namespace {

using std::chrono::milliseconds;

constexpr int kDeviceAttempts = 3;
constexpr milliseconds kDeviceRetryPause{300};
constexpr int kStreamAttempts = 3;
constexpr milliseconds kStreamRetryPause{50};
constexpr milliseconds kPhaseCheck{50};

// Shared by every stream of one capture thread: one recording reports one stream error.
struct ErrorContext {
  AppHandle app;
  std::uint64_t generation = 0;
  ErrorResetSpawner spawn_error_reset;
  std::atomic<bool> reported{false};
};

// Error phase, event and (where marked) the 3 s reset; only while this recording is current, so a
// failure of an abandoned capture cannot overwrite a newer recording's phase.
void report_failure(const AppHandle& app, std::uint64_t generation,
                    const ErrorResetSpawner& spawn_error_reset, CaptureFailure failure) {
  if (!store_phase_if_current(*app.state, generation, RecordingPhase::Error)) return;
  const CaptureFailureInfo info = capture_failure_info(failure);
  emit_event(app.shell(), "recording-error", info.code);
  if (info.resets_after_error && spawn_error_reset) spawn_error_reset(app);
}

void on_stream_error(ErrorContext& context, const std::string& message) {
  log::error("Audio stream error: {}", message);
  if (context.reported.exchange(true)) return;
  report_failure(context.app, context.generation, context.spawn_error_reset,
                 CaptureFailure::StreamError);
}

struct ChosenDevice {
  std::unique_ptr<platform::InputDevice> device;
  platform::StreamConfig config;
};

// The device choice with its three attempts; the failure carries the last attempt's reason.
Result<ChosenDevice, CaptureFailure> choose_device(platform::AudioInput& input,
                                                   platform::Clock& clock,
                                                   const std::string& microphone_id) {
  CaptureFailure failure = CaptureFailure::NoDevice;
  for (int attempt = 0; attempt < kDeviceAttempts; ++attempt) {
    if (attempt > 0) clock.sleep_for(kDeviceRetryPause);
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
        log::error("Microphone '{}' not found, using default", microphone_id);
      }
    }
    if (!device) {
      auto fallback = input.default_input_device();
      if (!fallback && fallback.error().kind == platform::DeviceLookupFailure::AccessDenied) {
        log::error("Audio server refused access: {}", fallback.error().message);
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

// Waits until the first block or until `waited` (the pauses taken so far) reaches `until`.
// Counted in pauses rather than measured, so a virtual clock gives the same answer.
bool wait_for_first_block(const StreamStartupProbe& probe, platform::Clock& clock,
                          milliseconds until, milliseconds& waited) {
  while (waited < until) {
    if (probe.callback_seen.load()) return true;
    clock.sleep_for(kFirstBlockPoll);
    waited += kFirstBlockPoll;
  }
  return probe.callback_seen.load();
}

}  // namespace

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

std::size_t capture_block_frames(std::uint32_t sample_rate) {
  return std::max<std::size_t>(1, sample_rate / 100);
}

void reserve_block_buffers(CaptureCallbackContext& context) {
  const std::size_t frames = std::max<std::size_t>(1024, context.sample_rate / 10);
  const std::size_t channels = std::max<std::size_t>(1, context.channels);
  context.mono_buffer.reserve(frames);
  context.converted.reserve(frames * channels);
  context.gathered.assign(capture_block_frames(context.sample_rate) * channels, 0.0f);
  context.gathered_samples = 0;
}

namespace {

void process_block(CaptureCallbackContext& context, std::span<const float> samples) {
  process_input_block(samples, context.channels, context.sample_rate, context.mono_buffer,
                      context.callback_count, context.generation, *context.app.state,
                      *context.session_slot, context.app);
}

// The audio server hands over whatever its source posted, down to a few frames at a time; the
// processing and the level meter go by 10 ms blocks. Whole blocks are taken from the piece in
// place; only a block split across pieces is copied.
void gather_blocks(CaptureCallbackContext& context, std::span<const float> samples) {
  std::vector<float>& gathered = context.gathered;
  if (gathered.empty()) reserve_block_buffers(context);
  const std::size_t block = gathered.size();
  std::size_t& filled = context.gathered_samples;
  if (filled > 0) {
    const std::size_t take = std::min(block - filled, samples.size());
    std::copy_n(samples.begin(), take, gathered.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += take;
    samples = samples.subspan(take);
    if (filled < block) return;
    process_block(context, gathered);
    filled = 0;
  }
  while (samples.size() >= block) {
    process_block(context, samples.first(block));
    samples = samples.subspan(block);
  }
  std::copy(samples.begin(), samples.end(), gathered.begin());
  filled = samples.size();
}

}  // namespace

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
  if (samples.empty()) {
    process_block(context, samples);
    return;
  }
  gather_blocks(context, samples);
}

void run_capture_thread(CaptureRequest request, std::stop_token stop) {
  const AppHandle& app = request.app;
  const std::uint64_t generation = request.generation;
  platform::Clock& clock = app.services.clock;
  auto fail = [&](CaptureFailure failure) {
    report_failure(app, generation, request.spawn_error_reset, failure);
  };

  auto chosen = choose_device(app.services.audio_input, clock, request.microphone_id);
  if (!chosen) return fail(chosen.error());
  const platform::StreamConfig config = chosen->config;

  if (!capturable(config.format)) {
    log::error("Unsupported sample format: {}", platform::sample_format_name(config.format));
    return fail(CaptureFailure::UnsupportedFormat);
  }
  // A device claiming 0 Hz or 0 channels would never produce a usable block.
  if (config.sample_rate == 0 || config.channels == 0) {
    log::error("Unsupported stream configuration: {} Hz, {} channels", config.sample_rate,
               config.channels);
    return fail(CaptureFailure::UnsupportedFormat);
  }

  auto probe = std::make_shared<StreamStartupProbe>();
  auto error_context = std::make_shared<ErrorContext>(app, generation, request.spawn_error_reset);

  // One budget for the first block across every stream, its pauses included: a dead microphone
  // is reported kFirstBlockWait after its first start, while the device's own wake-up (the part
  // that takes seconds) goes on across a rebuilt stream.
  milliseconds waited{0};
  std::unique_ptr<platform::InputStream> stream;
  for (int attempt = 0;; ++attempt) {
    auto context = std::make_shared<CaptureCallbackContext>(CaptureCallbackContext{
        .app = app,
        .session_slot = request.session_slot,
        .probe = probe,
        .sample_rate = config.sample_rate,
        .channels = config.channels,
        .generation = generation,
    });
    reserve_block_buffers(*context);

    auto built = chosen->device->build_input_stream(
        config, [context](platform::InputBlock block) { on_input_block(*context, block); },
        [error_context](const std::string& message) { on_stream_error(*error_context, message); });
    if (!built) {
      log::error("Failed to build input stream: {}", built.error());
      return fail(CaptureFailure::BuildFailed);
    }
    stream = std::move(*built);
    if (auto played = stream->play(); !played) {
      log::error("Failed to play audio stream: {}", played.error());
      stream.reset();
      return fail(CaptureFailure::StartFailed);
    }
    const milliseconds share = kFirstBlockWait * (attempt + 1) / kStreamAttempts;
    if (wait_for_first_block(*probe, clock, share, waited)) break;
    stream.reset();
    if (attempt + 1 == kStreamAttempts) return fail(CaptureFailure::Unresponsive);
    probe->callback_seen.store(false);
    clock.sleep_for(kStreamRetryPause);
    waited += kStreamRetryPause;
  }

  auto capturing = [&] {
    const RecordingPhase phase = current_phase(*app.state);
    return (phase == RecordingPhase::Recording || phase == RecordingPhase::Stopping) &&
           is_current_recording(*app.state, generation) && !stop.stop_requested();
  };
  while (capturing()) clock.sleep_for(kPhaseCheck);
  stream.reset();
}

void spawn_capture_thread(CaptureRequest request) {
  // Kept outside the thread so that a thread that cannot start can still be reported.
  AppHandle app = request.app;
  std::uint64_t generation = request.generation;
  ErrorResetSpawner spawn_error_reset = request.spawn_error_reset;
  const bool started = app.runtime.spawn_thread(
      "capture", [request = std::move(request)](std::stop_token stop) mutable {
        run_capture_thread(std::move(request), stop);
      });
  if (!started) report_failure(app, generation, spawn_error_reset, CaptureFailure::StartFailed);
}

}  // namespace tavrik
