#pragma once
// A real audio input layer seen through a counter: every device frame its streams deliver is
// counted, so a test compares what the pipeline made of the audio with what the device gave, and
// waits for an amount of audio instead of an amount of time.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "platform/audio_input.h"

namespace tavrik::testing {

class CountingAudioInput final : public platform::AudioInput {
 public:
  explicit CountingAudioInput(std::shared_ptr<platform::AudioInput> real);

  Result<std::vector<std::unique_ptr<platform::InputDevice>>, platform::DeviceLookupError>
  input_devices() override;
  Result<std::unique_ptr<platform::InputDevice>, platform::DeviceLookupError> default_input_device()
      override;

  // Frames (samples per channel) delivered since the start, over every stream.
  std::uint64_t frames() const;
  // Waits, without a time limit, until `count` frames were delivered in all.
  void wait_for_frames(std::uint64_t count) const;

  // Used by the wrapped streams' callbacks.
  void add_frames(std::uint64_t count);

 private:
  std::unique_ptr<platform::InputDevice> wrap(std::unique_ptr<platform::InputDevice> device);

  std::shared_ptr<platform::AudioInput> real_;
  mutable std::mutex mutex_;
  mutable std::condition_variable delivered_;
  std::uint64_t frames_ = 0;
};

}  // namespace tavrik::testing
