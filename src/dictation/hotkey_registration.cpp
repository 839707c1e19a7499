/*
 * Connects the hotkey records to the running application: it registers the toggle with its
 * handler, passes on the cancel combination and listens for the service's later answers. A
 * registration can still be pending when the call returns, so the bound and lost callbacks look
 * the shortcut up in the records to learn which hotkey the answer concerns.
 */
#include "dictation/hotkey_registration.h"

#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "core/events.h"
#include "dictation/hotkeys.h"
#include "dictation/recording_controller.h"

namespace tavrik {

Result<platform::Registration, std::string> register_hotkey(const AppHandle& app,
                                                            const ServicesPtr& services,
                                                            std::string_view text) {
  verify_on_main_thread();
  return services->hotkeys.register_hotkey(text, toggle_hotkey_handler(app, services));
}

void ask_ahead_for_cancel_hotkey(const AppHandle& app, const ServicesPtr& services) {
  verify_on_main_thread();
  // Uses the cancel setting as it stands at this call.
  services->hotkeys.ask_ahead_for_cancel_hotkey(cancel_hotkey_combo(*app.state));
}

void report_hotkey_answers(const AppHandle& app, const ServicesPtr& services) {
  verify_on_main_thread();
  platform::GlobalShortcuts& shortcuts = app.services.global_shortcuts;
  shortcuts.on_shortcut_bound([services](const platform::Shortcut& shortcut) {
    switch (services->hotkeys.held(shortcut)) {
      case Hotkeys::Held::Toggle:
        log::info("Registered hotkey: {}", services->hotkeys.toggle_text());
        break;
      case Hotkeys::Held::Cancel:
        log::info("Cancel hotkey registered");
        break;
      // The answer is for a shortcut no longer on record, so nothing is reported.
      case Hotkeys::Held::None:
        break;
    }
  });
  shortcuts.on_shortcut_lost(
      [app, services](const platform::Shortcut& shortcut, const std::string& reason) {
        // Uses forget, not held, so the lost shortcut leaves the records before it is reported.
        // Only a lost toggle is also announced to the page.
        switch (services->hotkeys.forget(shortcut)) {
          case Hotkeys::Held::Toggle:
            log::error("Failed to register hotkey: {}", reason);
            emit_event(app.shell(), "hotkey-error", "hotkey_error");
            break;
          case Hotkeys::Held::Cancel:
            log::error("Failed to register cancel hotkey: {}", reason);
            break;
          case Hotkeys::Held::None:
            break;
        }
      });
}

}  // namespace tavrik
