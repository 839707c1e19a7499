#pragma once
// The clipboard in a Wayland session whose compositor offers the data-control protocol
// (zwlr_data_control_manager_v1: sway and the other wlroots desktops, Hyprland, KWin). XWayland
// hands an X11 client's clipboard to native Wayland windows only while an X11 window has the
// keyboard focus, which ours never takes (the paste must land in the user's window). So the text
// is made the seat's selection on our own Wayland connection instead, from where native windows
// paste it and XWayland offers it to X11 ones. Our X11 clipboard is left alone: owning both, the
// two owners race in XWayland's bridge and an X11 paste can come back empty.
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/linux/wayland/wayland_connection_linux.h"

namespace tavrik::platform {

class DataControlClipboard final : public Clipboard {
 public:
  // Main thread, at start-up, before the connection is watched. Fails when the compositor offers
  // no data control or no seat. `wayland` outlives the clipboard.
  static Result<std::unique_ptr<DataControlClipboard>, std::string> create(
      WaylandConnection& wayland);
  ~DataControlClipboard() override;
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  // Main thread. Each paste is served from the main loop, written as the reader takes it, never
  // waited for. Fails once the compositor has closed the connection.
  Result<void, std::string> set_text(std::string_view utf8) override;

  struct Impl;

 private:
  explicit DataControlClipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::platform
