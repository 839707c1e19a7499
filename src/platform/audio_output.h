#pragma once
// The audio output layer: a playback stream on the default output device, and notice of changes
// of the default output. Linux implementation in platform/linux/pulse_*; tests use
// tests/support/fake_audio_output.h.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace tavrik::platform {

// An open, started playback stream of interleaved 32-bit float frames. Destroying it closes it.
// Used from one thread at a time.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::uint16_t channels() const = 0;
  // The device the stream plays on.
  virtual std::string device_name() const = 0;
  // Queues interleaved samples, waiting for room at most until deadline. Fails when the stream
  // died or stopped taking samples by the deadline.
  virtual Result<void, std::string> write(std::span<const float> samples,
                                          std::chrono::steady_clock::time_point deadline) = 0;
  // Waits until everything queued has been played, at most until deadline.
  virtual Result<void, std::string> drain(std::chrono::steady_clock::time_point deadline) = 0;
};

// Keeps a default-output watch alive; destroying it stops the watch.
class OutputWatch {
 public:
  virtual ~OutputWatch() = default;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Opens and starts a stream in the default output device's own rate and channel count. When the
  // default device cannot be opened the other devices are tried in order; the default device's
  // failure is reported when none opens.
  virtual Result<std::unique_ptr<OutputStream>, std::string> open_default_output() = 0;
  // Calls on_change, on the layer's own thread, whenever the default output device changes.
  virtual Result<std::unique_ptr<OutputWatch>, std::string> watch_default_output(
      std::function<void()> on_change) = 0;
};

}  // namespace tavrik::platform
