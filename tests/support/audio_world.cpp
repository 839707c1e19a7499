/*
 * Wraps the real input in its counter first, because the services record then takes a pointer to
 * that counter.
 */
#include "support/audio_world.h"

#include <utility>

namespace tavrik::testing {

AudioWorld::AudioWorld(std::shared_ptr<platform::AudioInput> real_input)
    : input(std::make_shared<CountingAudioInput>(std::move(real_input))),
      services(services_with(fakes, {.audio_input = input.get(), .clock = clock.get()})) {}

}  // namespace tavrik::testing
