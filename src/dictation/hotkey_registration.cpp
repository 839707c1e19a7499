#include "dictation/hotkey_registration.h"

#include "dictation/hotkey.h"
#include "dictation/recording_controller.h"

namespace tavrik {

std::expected<void, std::string> register_hotkey(const AppHandle& app, std::string_view text) {
  const ServicesPtr& services = app.state->dictation;
  if (services == nullptr || services->hotkeys == nullptr) {
    if (!parse_hotkey(text).is_valid()) {
      return std::unexpected("Invalid hotkey: " + std::string(text));
    }
    return std::unexpected(std::string("Failed to register hotkey: no global shortcut service"));
  }
  return services->hotkeys->register_hotkey(text, toggle_hotkey_handler(app, services));
}

}  // namespace tavrik
