/*
 * Passes requests on to a real audio input and counts the frames its streams deliver. Devices are
 * handed out in a wrapper, which puts its own callback in front of the caller's when a stream is
 * built. That callback feeds one total, shared by all streams and guarded by a mutex, and wakes
 * the threads waiting for it to grow.
 */
#include "support/counting_audio_input.h"

#include <variant>

#include "base/result.h"

namespace tavrik::testing {

namespace {

// Owns the real device but only refers to the counter, which therefore has to outlive the device
// and the streams built from it.
class CountingDevice final : public platform::InputDevice {
 public:
  CountingDevice(std::unique_ptr<platform::InputDevice> real, CountingAudioInput& counter)
      : real_(std::move(real)), counter_(counter) {}

  Result<std::string, std::string> name() const override { return real_->name(); }
  std::string description() const override { return real_->description(); }
  Result<platform::StreamConfig, std::string> default_input_config() const override {
    return real_->default_input_config();
  }
  Result<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
      const platform::StreamConfig& config, platform::InputDataCallback on_data,
      platform::StreamErrorCallback on_error) override {
    // A channel count of 0 is taken as 1 to keep the division below defined; the real device still
    // gets the config unchanged.
    const std::uint16_t channels = config.channels == 0 ? 1 : config.channels;
    return real_->build_input_stream(
        config,
        [&counter = counter_, channels, on_data = std::move(on_data)](platform::InputBlock block) {
          // The caller gets the block before it is counted, so once wait_for_frames returns, the
          // counted frames have already been through the caller's callback.
          on_data(block);
          const std::size_t samples =
              std::visit([](const auto& span) { return span.size(); }, block);
          // Samples of all channels are interleaved in the block: 960 samples in stereo count as
          // 480 frames.
          counter.add_frames(samples / channels);
        },
        std::move(on_error));
  }

 private:
  std::unique_ptr<platform::InputDevice> real_;
  CountingAudioInput& counter_;
};

}  // namespace

CountingAudioInput::CountingAudioInput(std::shared_ptr<platform::AudioInput> real)
    : real_(std::move(real)) {}

std::unique_ptr<platform::InputDevice> CountingAudioInput::wrap(
    std::unique_ptr<platform::InputDevice> device) {
  // A null device stays null, as a wrapper around it would look usable and fail on first use.
  if (!device) return device;
  return std::make_unique<CountingDevice>(std::move(device), *this);
}

Result<std::vector<std::unique_ptr<platform::InputDevice>>, platform::DeviceLookupError>
CountingAudioInput::input_devices() {
  auto devices = real_->input_devices();
  if (!devices) return devices;
  for (auto& device : *devices) device = wrap(std::move(device));
  return devices;
}

Result<std::unique_ptr<platform::InputDevice>, platform::DeviceLookupError>
CountingAudioInput::default_input_device() {
  auto device = real_->default_input_device();
  if (!device) return device;
  return wrap(std::move(*device));
}

std::uint64_t CountingAudioInput::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

void CountingAudioInput::wait_for_frames(std::uint64_t count) const {
  std::unique_lock lock(mutex_);
  delivered_.wait(lock, [&] { return frames_ >= count; });
}

void CountingAudioInput::add_frames(std::uint64_t count) {
  {
    std::lock_guard lock(mutex_);
    frames_ += count;
  }
  delivered_.notify_all();
}

}  // namespace tavrik::testing
