#pragma once
// The audio output layer over the audio server: playback streams pinned to the sink they were
// opened on (they follow a new default output only by being reopened), and a watch on the
// server's default sink.
#include <memory>

#include "platform/audio_output.h"

namespace tavrik::platform {

std::shared_ptr<AudioOutput> make_pulse_audio_output();

}  // namespace tavrik::platform
