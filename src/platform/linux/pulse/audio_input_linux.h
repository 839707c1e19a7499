#pragma once
// The audio input layer over the audio server. Device names are source names; every stream has
// its own connection and loop thread, opened with PA_STREAM_DONT_MOVE so that an unplugged
// microphone fails the stream instead of moving it elsewhere.
#include <memory>

#include "platform/audio_input.h"

namespace tavrik::platform {

std::shared_ptr<AudioInput> make_pulse_audio_input();

}  // namespace tavrik::platform
