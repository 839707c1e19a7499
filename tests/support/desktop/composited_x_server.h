#pragma once
// A private X server (Xvfb) with a compositing manager (xcompmgr) on it, for tests of what the
// screen itself shows of a transparent window: the screen is the manager's blend of every window
// over the root window's background, a known colour. Both processes end with the object.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavrik::testing {

class CompositedXServer {
 public:
  // Starts both and waits until the compositing manager has taken the screen over.
  static Result<std::unique_ptr<CompositedXServer>, std::string> start(int width, int height);
  ~CompositedXServer();
  CompositedXServer(const CompositedXServer&) = delete;
  CompositedXServer& operator=(const CompositedXServer&) = delete;

  // What the screen shows where no window covers it, 0xRRGGBB.
  static constexpr std::uint32_t kBackground = 0x2080c0;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

  // What the screen shows in the rectangle, row by row, as 0xRRGGBB: read from the root window,
  // onto which the compositing manager paints every window.
  std::vector<std::uint32_t> screen_pixels(int x, int y, int width, int height) const;

 private:
  CompositedXServer() = default;

  std::string display_;
  pid_t server_ = -1;
  pid_t compositor_ = -1;
};

}  // namespace tavrik::testing
