#pragma once
// What the GTK shell needs to know to build one window and to answer its page's requests. Filled
// from the application context by `run`; no platform types.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "context/security_policy.h"

namespace tavrik::platform {

struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;  // page path on our own origin, e.g. "index.html"
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // False for a window that must never take the keyboard focus (the overlay: a synthetic paste
  // must land in the application below it).
  bool focusable = true;
  bool transparent = false;
  std::array<std::uint8_t, 4> background{255, 255, 255, 255};  // red, green, blue, alpha
};

// Answers a request path on our own origin ("/", "/index.html", "/assets/...").
using ServeAsset = std::function<Result<AssetResponse, std::string>(std::string_view path)>;

}  // namespace tavrik::platform
