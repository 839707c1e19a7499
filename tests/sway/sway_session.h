#pragma once
// A real wlroots desktop for the real binary: Debian's sway, headless (no screen, no input
// devices, software rendering), with XWayland. sway refuses to run as root, so under root it runs
// as the unprivileged system user "tavrik-sway", made on first use, and its XWayland lets root
// in (xhost), as it would the desktop's own user. Its runtime folder (which
// holds its Wayland socket and its IPC socket) is a fresh private folder and wlroots picks a free
// X display, so two runs on one machine never meet. Stopped, and its folder removed, when the
// object goes.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tavrik::testing {

class SwaySession {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  SwaySession();
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // Empty once sway runs with its XWayland; else what went wrong.
  const std::string& error() const { return error_; }
  // What a client of this desktop needs: WAYLAND_DISPLAY (the socket's full path), DISPLAY (its
  // XWayland), XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP as a sway session sets them.
  Env env() const;
  // Runs a sway command (swaymsg); the error is sway's answer.
  Result<void, std::string> command(const std::string& command) const;
  // What sway printed.
  std::string log() const;

 private:
  std::filesystem::path folder_;
  std::string wayland_socket_;
  std::string display_;
  std::string ipc_socket_;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace tavrik::testing
