#include "audio/audio_backends.h"

#include <mutex>

namespace tavrik {

namespace {

// Succeeds with nothing: the list is empty and the default device is a null pointer, so a caller
// must test the pointer as well as the error.
class NoAudioInput final : public platform::AudioInput {
 public:
  std::expected<std::vector<std::unique_ptr<platform::InputDevice>>, platform::DeviceLookupError>
  input_devices() override {
    return std::vector<std::unique_ptr<platform::InputDevice>>{};
  }
  std::expected<std::unique_ptr<platform::InputDevice>, platform::DeviceLookupError>
  default_input_device() override {
    return std::unique_ptr<platform::InputDevice>();
  }
};

class NoAudioOutput final : public platform::AudioOutput {
 public:
  std::expected<std::unique_ptr<platform::OutputStream>, std::string> open_default_output()
      override {
    return std::unexpected(std::string("no audio output layer"));
  }
  std::expected<std::unique_ptr<platform::OutputWatch>, std::string> watch_default_output(
      std::function<void()>) override {
    return std::unexpected(std::string("no audio output layer"));
  }
};

struct Backends {
  std::mutex mutex;
  std::shared_ptr<platform::AudioInput> input = std::make_shared<NoAudioInput>();
  std::shared_ptr<platform::AudioOutput> output = std::make_shared<NoAudioOutput>();
};

// Never destroyed: detached audio threads (warm capture, sounds) may still ask for a layer while
// the process exits.
Backends& backends() {
  static Backends* instance = new Backends();
  return *instance;
}

}  // namespace

// The replaced layer is released under the lock. If that was its last reference, its destructor
// runs here and must not call these functions, as the mutex is not recursive.
void install_audio_input(std::shared_ptr<platform::AudioInput> input) {
  std::lock_guard lock(backends().mutex);
  backends().input = input ? std::move(input) : std::make_shared<NoAudioInput>();
}

void install_audio_output(std::shared_ptr<platform::AudioOutput> output) {
  std::lock_guard lock(backends().mutex);
  backends().output = output ? std::move(output) : std::make_shared<NoAudioOutput>();
}

std::shared_ptr<platform::AudioInput> audio_input() {
  std::lock_guard lock(backends().mutex);
  return backends().input;
}

std::shared_ptr<platform::AudioOutput> audio_output() {
  std::lock_guard lock(backends().mutex);
  return backends().output;
}

}  // namespace tavrik
