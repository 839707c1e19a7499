#pragma once
// A window the application builds while running, after the shell created the windows of its
// definitions. Every field left alone keeps the shell builder's default.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrik::platform {

struct WindowBuilder {
  std::string label;
  std::string url;  // page path on the application's own origin, e.g. "index.html"
  std::string title;
  int inner_width = 800;  // toolkit (logical) pixels
  int inner_height = 600;
  std::optional<int> min_inner_width;
  std::optional<int> min_inner_height;
  bool resizable = true;
  bool visible = true;
  bool center = false;
  // Red, green, blue, alpha of the window and its web view; none: the toolkit's own.
  std::optional<std::array<std::uint8_t, 4>> background;
};

}  // namespace tavrik::platform
