// The key injector of a desktop without synthetic input: every input is refused, so a key
// sequence reports "sent 0 of n".
#include "platform/key_injector.h"

namespace tavrik::platform {

namespace {

class UnavailableKeyInjector final : public KeyInjector {
 public:
  void send_inputs(std::vector<KeyInput>, InputsSent done) override { done(0); }
};

}  // namespace

std::unique_ptr<KeyInjector> unavailable_key_injector() {
  return std::make_unique<UnavailableKeyInjector>();
}

}  // namespace tavrik::platform
