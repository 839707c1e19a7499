#pragma once
// The audio input layer: input devices, their default configuration, and capture streams whose
// callbacks run on the layer's own stream thread. The Linux implementation talks to the audio
// server (platform/linux/pulse_*); tests use tests/support/fake_audio_input.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace tavrik::platform {

// Every sample type a device may report. Only I16, U16 and F32 can be captured.
enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

constexpr std::string_view sample_format_name(SampleFormat format) {
  constexpr std::string_view kNames[] = {"I8",  "I16", "I32", "I64", "U8",
                                         "U16", "U32", "U64", "F32", "F64"};
  return kNames[static_cast<std::size_t>(format)];
}

struct StreamConfig {
  std::uint32_t sample_rate = 0;  // Hz
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  // 0: short blocks with the device held to a short latency, for a recording. Otherwise a stream
  // kept open whose samples nobody reads: about one block per this many milliseconds, the device
  // keeping its own pace; the layer may hand over a summary (such as the block's peak) instead.
  std::uint32_t block_ms = 0;
};

// One block of interleaved samples, valid only during the callback.
using InputBlock = std::variant<std::span<const float>, std::span<const std::int16_t>,
                                std::span<const std::uint16_t>>;
using InputDataCallback = std::function<void(InputBlock block)>;
// Called on the stream thread every time the layer reports a failure of an open stream
// (for instance the device went away).
using StreamErrorCallback = std::function<void(const std::string& message)>;

// An open capture stream. Destroying it closes it: once the destructor has returned, none of its
// callbacks runs any more.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<void, std::string> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // The device's stable name (the id the settings store). May fail.
  virtual Result<std::string, std::string> name() const = 0;
  // The human-readable description shown to the user.
  virtual std::string description() const = 0;
  // Fails for a device that cannot capture.
  virtual Result<StreamConfig, std::string> default_input_config() const = 0;
  // Builds a stream delivering blocks in config.format (I16, U16 or F32).
  virtual Result<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const StreamConfig& config, InputDataCallback on_data, StreamErrorCallback on_error) = 0;
};

// Why a device could not be looked up. AccessDenied means the audio server refused this client.
enum class DeviceLookupFailure : std::uint8_t { Unavailable, AccessDenied };
struct DeviceLookupError {
  DeviceLookupFailure kind = DeviceLookupFailure::Unavailable;
  std::string message;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // The devices able to capture, in the server's order. The monitor of an output is not one.
  virtual Result<std::vector<std::unique_ptr<InputDevice>>, DeviceLookupError> input_devices() = 0;
  // The system's default input device; a null pointer when there is none, or when the system's
  // default is the monitor of an output.
  virtual Result<std::unique_ptr<InputDevice>, DeviceLookupError> default_input_device() = 0;
};

}  // namespace tavrik::platform
