/*
 * Opens its own Wayland connection, binds the compositor's fake-input global and sends key events
 * through it. An object is handed out only once that global is bound and a further round trip has
 * succeeded, so sending needs no null check. Each key event blocks for a round trip, and a lost
 * connection comes back as an error string.
 */
#include "realdesktop/fake_keyboard.h"

#include <wayland-client.h>

#include <cstring>

#include "fake-input-client-protocol.h"

namespace tavrik::realdesktop {

struct FakeKeyboard::Impl {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  org_kde_kwin_fake_input* input = nullptr;

  // Proxies go before the display they belong to. The checks matter when connect() returns early
  // with some pointers still null.
  ~Impl() {
    if (input) org_kde_kwin_fake_input_destroy(input);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }
};

namespace {

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
  auto* impl = static_cast<FakeKeyboard::Impl*>(data);
  // Key events need version 4: an offer of 3 leaves input null, an offer of 5 is bound as 4.
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || version < 4) return;
  impl->input = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

// libwayland aborts on a null listener entry, so this stays even though it does nothing.
void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

Result<std::unique_ptr<FakeKeyboard>, std::string> FakeKeyboard::connect() {
  auto impl = std::make_unique<Impl>();
  impl->display = wl_display_connect(nullptr);
  if (!impl->display) return std::unexpected(std::string("cannot connect to the compositor"));
  impl->registry = wl_display_get_registry(impl->display);
  // The listener keeps this raw pointer; moving the unique_ptr later does not change the address.
  wl_registry_add_listener(impl->registry, &kRegistryListener, impl.get());
  // on_global runs inside this round trip, so input is settled afterwards.
  if (wl_display_roundtrip(impl->display) < 0) {
    return std::unexpected(std::string("the compositor closed the connection"));
  }
  if (!impl->input) {
    return std::unexpected(std::string("the compositor offers no fake-input version 4"));
  }
  org_kde_kwin_fake_input_authenticate(impl->input, "Tavrik real-desktop test",
                                       "types the keys a user would");
  if (wl_display_roundtrip(impl->display) < 0) {
    return std::unexpected(std::string("the compositor refused the fake input"));
  }
  return std::unique_ptr<FakeKeyboard>(new FakeKeyboard(std::move(impl)));
}

FakeKeyboard::FakeKeyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
FakeKeyboard::~FakeKeyboard() = default;

Result<void, std::string> FakeKeyboard::send(unsigned key, bool pressed) {
  org_kde_kwin_fake_input_keyboard_key(
      impl_->input, key, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // A round trip: the compositor has handled the event before the next one is sent.
  if (wl_display_roundtrip(impl_->display) < 0) {
    return std::unexpected(std::string("the compositor closed the connection"));
  }
  return {};
}

Result<void, std::string> FakeKeyboard::press(unsigned key) { return send(key, true); }
Result<void, std::string> FakeKeyboard::release(unsigned key) { return send(key, false); }

Result<void, std::string> FakeKeyboard::tap(unsigned key) {
  TRY(press(key));
  return release(key);
}

}  // namespace tavrik::realdesktop
