#pragma once
// A platform::Tray double: keeps the TrayIconSpec it was built with, fails on request, and lets a
// test click the icon or choose a menu item as the desktop would (the handlers run on the caller's
// thread, which plays the main thread).
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/tray.h"

namespace tavrik::testing {

class FakeTray : public platform::Tray {
 public:
  Result<void, std::string> build(platform::TrayIconSpec spec) override;

  // The TrayIconSpec of the successful build; nullopt before it.
  const std::optional<platform::TrayIconSpec>& spec() const { return spec_; }
  int build_calls() const { return build_calls_; }
  // From now on build fails with this text (nullopt: succeeds again).
  void fail_builds(std::optional<std::string> error) { error_ = std::move(error); }

  void click(platform::TrayIconEvent event) const;
  void choose(std::string_view item_id) const;

 private:
  std::optional<platform::TrayIconSpec> spec_;
  std::optional<std::string> error_;
  int build_calls_ = 0;
};

}  // namespace tavrik::testing
