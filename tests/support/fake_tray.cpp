/*
 * Keeps a single spec once it passes the platform check, then hands clicks and menu choices to the
 * handlers stored in it.
 */
#include "support/fake_tray.h"

#include <utility>

#include "base/result.h"

namespace tavrik::testing {

Result<void, std::string> FakeTray::build(platform::TrayIconSpec spec) {
  ++build_calls_;
  // A requested failure is checked first, and no failing path touches spec_, so a later build can
  // still succeed.
  if (error_) return std::unexpected(*error_);
  if (spec_) return std::unexpected(std::string("the tray is already built"));
  if (auto checked = platform::check_tray_spec(spec); !checked) return checked;
  spec_ = std::move(spec);
  return {};
}

void FakeTray::click(platform::TrayIconEvent event) const {
  if (spec_ && spec_->on_icon_event) spec_->on_icon_event(event);
}

void FakeTray::choose(std::string_view item_id) const {
  if (spec_ && spec_->on_menu_event) spec_->on_menu_event(item_id);
}

}  // namespace tavrik::testing
