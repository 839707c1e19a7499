// The audio output of a platform without an audio server: sounds report a missing output.
#include "base/result.h"
#include "platform/audio_output.h"

namespace tavrik::platform {

namespace {

constexpr const char* kUnavailable = "no audio output layer";

class UnavailableAudioOutput final : public AudioOutput {
 public:
  Result<std::unique_ptr<OutputStream>, std::string> open_default_output() override {
    return std::unexpected(std::string(kUnavailable));
  }
  Result<std::unique_ptr<OutputWatch>, std::string> watch_default_output(
      std::function<void()>) override {
    return std::unexpected(std::string(kUnavailable));
  }
};

}  // namespace

std::unique_ptr<AudioOutput> unavailable_audio_output() {
  return std::make_unique<UnavailableAudioOutput>();
}

}  // namespace tavrik::platform
