// The audio input of a platform without an audio server: no device, so capture reports a missing
// microphone.
#include "base/result.h"
#include "platform/audio_input.h"

namespace tavrik::platform {

namespace {

class UnavailableAudioInput final : public AudioInput {
 public:
  Result<std::vector<std::unique_ptr<InputDevice>>, DeviceLookupError> input_devices() override {
    return std::vector<std::unique_ptr<InputDevice>>{};
  }
  Result<std::unique_ptr<InputDevice>, DeviceLookupError> default_input_device() override {
    return std::unique_ptr<InputDevice>();
  }
};

}  // namespace

std::unique_ptr<AudioInput> unavailable_audio_input() {
  return std::make_unique<UnavailableAudioInput>();
}

}  // namespace tavrik::platform
