#pragma once
// The process-wide audio input and output layers. The setup hook installs the system's ones at
// start; tests install doubles. Until something is installed, a layer without devices stands in,
// so capture reports a missing microphone and sounds report a missing output.
#include <memory>

#include "platform/audio_input.h"
#include "platform/audio_output.h"

namespace tavrik {

void install_audio_input(std::shared_ptr<platform::AudioInput> input);
void install_audio_output(std::shared_ptr<platform::AudioOutput> output);

// Any thread. Callers keep the returned reference for as long as they use the layer.
std::shared_ptr<platform::AudioInput> audio_input();
std::shared_ptr<platform::AudioOutput> audio_output();

}  // namespace tavrik
