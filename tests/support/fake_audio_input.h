#pragma once
// A scripted audio input layer: devices with chosen names, configurations and failures, and
// streams whose blocks and errors the test delivers itself (from its own thread, standing in for
// the layer's stream thread).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/audio_input.h"

namespace tavrik::testing {

// The part of a fake stream that outlives it, so a test can still reach a closed stream.
class FakeStreamCore {
 public:
  FakeStreamCore(platform::StreamConfig config, platform::InputDataCallback on_data,
                 platform::StreamErrorCallback on_error)
      : config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  // Calls the data callback, unless the stream is closed. Returns whether it was called.
  bool deliver(const platform::InputBlock& block);
  bool deliver_f32(const std::vector<float>& samples) {
    return deliver(std::span<const float>(samples));
  }
  // Calls the error callback, unless the stream is closed.
  bool fail(const std::string& message);
  void close();
  bool closed() const;
  bool playing() const;
  void mark_playing();
  const platform::StreamConfig& config() const { return config_; }

 private:
  mutable std::mutex mutex_;
  platform::StreamConfig config_;
  platform::InputDataCallback on_data_;
  platform::StreamErrorCallback on_error_;
  bool closed_ = false;
  bool playing_ = false;
};

struct FakeDeviceSpec {
  std::string name;
  bool name_fails = false;
  std::string description;
  Result<platform::StreamConfig, std::string> config =
      platform::StreamConfig{48000, 1, platform::SampleFormat::F32};
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  // Runs when a stream of this device is started (on the caller's thread), e.g. to deliver a
  // first block at once.
  std::function<void(FakeStreamCore&)> on_play;
};

class FakeAudioInput final : public platform::AudioInput {
 public:
  // Devices in listing order.
  void set_devices(std::vector<FakeDeviceSpec> devices);
  // Name of the default device per default lookup, the last one repeating; nullopt: no default.
  void set_default_sequence(std::vector<std::optional<std::string>> names);
  void set_list_error(std::optional<platform::DeviceLookupError> error);
  void set_default_error(std::optional<platform::DeviceLookupError> error);

  Result<std::vector<std::unique_ptr<platform::InputDevice>>, platform::DeviceLookupError>
  input_devices() override;
  Result<std::unique_ptr<platform::InputDevice>, platform::DeviceLookupError> default_input_device()
      override;

  // Every stream built so far, in order; closed ones stay listed.
  std::vector<std::shared_ptr<FakeStreamCore>> streams() const;
  std::shared_ptr<FakeStreamCore> latest_stream() const;
  int open_streams() const;
  int default_lookups() const;
  // The device names streams were built on, in order.
  std::vector<std::string> stream_devices() const;

  // Used by the fake devices.
  void record_stream(const std::string& device, std::shared_ptr<FakeStreamCore> core);

 private:
  std::unique_ptr<platform::InputDevice> make_device(const FakeDeviceSpec& spec);

  mutable std::mutex mutex_;
  std::vector<FakeDeviceSpec> devices_;
  std::vector<std::optional<std::string>> default_sequence_{std::nullopt};
  std::optional<platform::DeviceLookupError> list_error_;
  std::optional<platform::DeviceLookupError> default_error_;
  int default_lookups_ = 0;
  std::vector<std::shared_ptr<FakeStreamCore>> streams_;
  std::vector<std::string> stream_devices_;
};

// Delivers an empty block as soon as a stream starts: the stream counts as running.
void deliver_empty_block(FakeStreamCore& stream);

}  // namespace tavrik::testing
