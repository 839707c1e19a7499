/*
 * Types key sequences through a Wayland virtual keyboard that carries a US keymap built with
 * xkbcommon. Creation binds the manager, compiles the keymap, hands it over in a memory file and
 * waits for the compositor's answer. Sending looks each key's keysym up in a table made from the
 * same keymap, sends the key code, and runs the key through a local xkb state whose changes go out
 * as modifier events. That state lives as long as the injector, so a modifier pressed in one call
 * stays down in the next until released.
 */
#include "platform/linux/wayland/key_injector_virtual_keyboard_linux.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/linux/common/owned_handle.h"
#include "platform/linux/common/x11_keysyms.h"
#include "platform/linux/wayland/protocols/virtual-keyboard-unstable-v1-client-protocol.h"

namespace tavrik::platform {
namespace {

using std::chrono::steady_clock;

using ManagerPtr = Owned<zwp_virtual_keyboard_manager_v1, &zwp_virtual_keyboard_manager_v1_destroy>;
using KeyboardPtr = Owned<zwp_virtual_keyboard_v1, &zwp_virtual_keyboard_v1_destroy>;
using XkbContextPtr = Owned<xkb_context, &xkb_context_unref>;
using XkbKeymapPtr = Owned<xkb_keymap, &xkb_keymap_unref>;
using XkbStatePtr = Owned<xkb_state, &xkb_state_unref>;
using KeymapTextPtr = Owned<char, &std::free>;

// The keymap the compositor is given and our own mirror of its modifier state: a plain US layout,
// which has every key a key sequence can name, whatever layout the user types with.
struct Keymap {
  XkbContextPtr context;
  XkbKeymapPtr keymap;
  XkbStatePtr state;
  std::unordered_map<std::uint32_t, xkb_keycode_t> keycodes;  // keysym -> its first key
};

// Compiles the keymap and derives the rest from it: an xkb state with nothing pressed and the
// keysym table. The context ignores environment names, so `XKB_DEFAULT_*` variables cannot change
// the layout.
Result<Keymap, std::string> us_keymap() {
  Keymap made;
  made.context.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (!made.context) return std::unexpected(std::string("no keyboard description library"));
  const xkb_rule_names names{
      .rules = "evdev", .model = "pc105", .layout = "us", .variant = nullptr, .options = nullptr};
  made.keymap.reset(
      xkb_keymap_new_from_names(made.context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!made.keymap) return std::unexpected(std::string("the US keymap cannot be compiled"));
  made.state.reset(xkb_state_new(made.keymap.get()));
  if (!made.state) return std::unexpected(std::string("no keyboard state"));
  xkb_keymap_key_for_each(
      made.keymap.get(),
      [](xkb_keymap* keymap, xkb_keycode_t key, void* keycodes) {
        const xkb_keysym_t* syms = nullptr;
        // Only layout 0, level 0 is read, the symbols a key gives with no modifier held: `a` is
        // found, but `A` is not, as it sits on level 1.
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
        auto& found = *static_cast<std::unordered_map<std::uint32_t, xkb_keycode_t>*>(keycodes);
        // `try_emplace` keeps an entry already there, so when several keys give one keysym the
        // first one visited wins.
        for (int i = 0; i < count; ++i) found.try_emplace(syms[i], key);
      },
      &made.keycodes);
  return made;
}

// The keymap as the compositor reads it: a file it maps, ending in a NUL.
Result<std::pair<UniqueFd, std::uint32_t>, std::string> keymap_file(xkb_keymap* keymap) {
  KeymapTextPtr text(xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1));
  if (!text) return std::unexpected(std::string("the keymap cannot be written out"));
  // `strlen` leaves out the final NUL; the added 1 makes the loop write it and the reported size
  // count it, so 10 characters make an 11-byte file.
  const std::size_t size = std::strlen(text.get()) + 1;
  UniqueFd fd(::memfd_create("tavrik-keymap", MFD_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("memfd_create: {}", std::strerror(errno)));
  // A write may take only part of the text, so the loop goes on from `written`; an interrupted
  // call is tried again, and zero or another error ends it.
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = ::write(fd.get(), text.get() + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(fmt::format("keymap file: {}", std::strerror(errno)));
    written += static_cast<std::size_t>(n);
  }
  return std::pair{std::move(fd), static_cast<std::uint32_t>(size)};
}

// Milliseconds of a steady clock cut to 32 bits: the value wraps to 0 about every 49.7 days, so
// only differences between event times carry meaning.
std::uint32_t now_ms() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

struct VirtualKeyboardInjector::Impl {
  WaylandConnection& wayland;
  ManagerPtr manager;
  KeyboardPtr keyboard;
  Keymap keymap;

  // Sends the whole modifier state, not a difference, so it must run after the xkb state has taken
  // in the key.
  void send_modifiers() {
    xkb_state* state = keymap.state.get();
    zwp_virtual_keyboard_v1_modifiers(
        keyboard.get(), xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
  }
};

Result<std::unique_ptr<VirtualKeyboardInjector>, std::string> VirtualKeyboardInjector::create(
    WaylandConnection& wayland) {
  auto impl = std::make_unique<Impl>(Impl{.wayland = wayland});
  impl->manager.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(
      wayland.bind(zwp_virtual_keyboard_manager_v1_interface, 1)));
  if (!impl->manager) {
    return std::unexpected(std::string("the compositor offers no zwp_virtual_keyboard_manager_v1"));
  }
  if (!wayland.seat()) return std::unexpected(std::string("the compositor offers no seat"));
  impl->keymap = TRY(us_keymap());
  auto [file, size] = TRY(keymap_file(impl->keymap.keymap.get()));
  impl->keyboard.reset(
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(impl->manager.get(), wayland.seat()));
  // The request holds its own duplicate of the file until it is sent.
  zwp_virtual_keyboard_v1_keymap(impl->keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file.get(),
                                 size);
  // Wayland requests return no result, so a refusal of the ones above shows up only here, as an
  // error on the connection.
  if (auto accepted = wayland.await_answers(); !accepted) {
    return std::unexpected("no virtual keyboard: " + accepted.error());
  }
  return std::unique_ptr<VirtualKeyboardInjector>(new VirtualKeyboardInjector(std::move(impl)));
}

VirtualKeyboardInjector::VirtualKeyboardInjector(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

VirtualKeyboardInjector::~VirtualKeyboardInjector() = default;

void VirtualKeyboardInjector::send_inputs(std::vector<KeyInput> inputs, InputsSent done) {
  verify_on_main_thread();
  Impl& impl = *impl_;
  if (impl.wayland.lost()) return done(0);
  std::size_t sent = 0;
  for (const KeyInput& input : inputs) {
    const auto keysym = keysym_for_key(input.key);
    // A key without a keysym ends up like a keysym missing from the table: both give `end()`,
    // which stops the loop.
    const auto found = keysym ? impl.keymap.keycodes.find(*keysym) : impl.keymap.keycodes.end();
    if (found == impl.keymap.keycodes.end()) break;
    const xkb_keycode_t key = found->second;
    // The compositor takes evdev codes; xkb's are 8 higher.
    zwp_virtual_keyboard_v1_key(
        impl.keyboard.get(), now_ms(), key - 8,
        input.release ? WL_KEYBOARD_KEY_STATE_RELEASED : WL_KEYBOARD_KEY_STATE_PRESSED);
    // The compositor does not work out the modifiers from a virtual keyboard's keys: they are
    // sent with each change, as a physical keyboard's would be.
    const auto changed = xkb_state_update_key(impl.keymap.state.get(), key,
                                              input.release ? XKB_KEY_UP : XKB_KEY_DOWN);
    // Ordinary keys change none of these parts, so pressing Ctrl and then V sends modifiers after
    // Ctrl and none after V.
    if (changed & (XKB_STATE_MODS_DEPRESSED | XKB_STATE_MODS_LATCHED | XKB_STATE_MODS_LOCKED |
                   XKB_STATE_LAYOUT_EFFECTIVE)) {
      impl.send_modifiers();
    }
    ++sent;
  }
  // One flush carries the whole batch, even one cut short. A count of 2 from four inputs means the
  // third had no key.
  impl.wayland.flush();
  done(sent);
}

}  // namespace tavrik::platform
