#pragma once
// Synthetic key presses on compositors that offer no RemoteDesktop portal but the
// virtual-keyboard protocol (zwp_virtual_keyboard_manager_v1: sway and the other wlroots
// desktops, Hyprland), on our own Wayland connection. The compositor delivers the keys to the
// focused window, native Wayland or XWayland alike.
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/key_injector.h"
#include "platform/linux/wayland/wayland_connection_linux.h"

namespace tavrik::platform {

class VirtualKeyboardInjector final : public KeyInjector {
 public:
  // Main thread, at start-up, before the connection is watched. Makes a virtual keyboard on the
  // compositor's first seat and gives it a US keymap, once, then waits (at most a second) for the
  // compositor to accept it: one that keeps the protocol for trusted clients ends the connection
  // instead. Fails naming the cause. `wayland` outlives the injector.
  static Result<std::unique_ptr<VirtualKeyboardInjector>, std::string> create(
      WaylandConnection& wayland);
  ~VirtualKeyboardInjector() override;
  VirtualKeyboardInjector(const VirtualKeyboardInjector&) = delete;
  VirtualKeyboardInjector& operator=(const VirtualKeyboardInjector&) = delete;

  // Main thread. Each input goes out as a key event, followed by the new modifier state when the
  // key is a modifier; nothing waits for the compositor. Answers how many were sent: it stops at
  // a key the keymap lacks, and sends nothing once the compositor has closed the connection.
  void send_inputs(std::vector<KeyInput> inputs, InputsSent done) override;

  struct Impl;

 private:
  explicit VirtualKeyboardInjector(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::platform
