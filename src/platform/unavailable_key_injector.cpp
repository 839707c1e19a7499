// The key injector of a desktop without synthetic input: every input is refused, so a key
// sequence reports "sent 0 of n".
#include "platform/key_injector.h"

namespace tavrik::platform {

namespace {

class UnavailableKeyInjector final : public KeyInjector {
 public:
  std::size_t send_inputs(std::span<const KeyInput>) override { return 0; }
};

}  // namespace

std::unique_ptr<KeyInjector> unavailable_key_injector() {
  return std::make_unique<UnavailableKeyInjector>();
}

}  // namespace tavrik::platform
