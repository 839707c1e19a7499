/*
 * Acts on the arguments of a later launch. A hotkey command runs through that hotkey's own handler
 * and ends there. Otherwise the sign-in links are picked out and completed on a worker, which then
 * posts back to the main thread to raise the settings window; with no links the window is raised
 * directly.
 */
#include "app/second_instance.h"

#include <mutex>
#include <utility>

#include "account/account_services.h"
#include "account/pkce.h"
#include "account/sign_in_events.h"
#include "app/command_line.h"
#include "base/ignore.h"
#include "base/main_thread.h"
#include "dictation/recording_controller.h"

namespace tavrik {

namespace {

// A launch is one whole key stroke: the press acts, the release only ends it.
void press_and_release(const platform::ShortcutHandler& handler) {
  const platform::Shortcut none;
  handler(none, platform::ShortcutState::Pressed);
  handler(none, platform::ShortcutState::Released);
}

void show_settings(platform::Shell& shell) {
  if (!shell.has_window("settings")) return;
  ignore_failure(shell.show_window("settings"), "best effort: the hand-over is done either way");
  ignore_failure(shell.focus_window("settings"), "best effort: the hand-over is done either way");
}

}  // namespace

void on_second_instance(const App& app, std::vector<std::string> args) {
  verify_on_main_thread();
  switch (handed_over_command(args)) {
    case LaunchCommand::Toggle:
      return press_and_release(toggle_hotkey_handler(app, app.components.dictation));
    case LaunchCommand::Cancel:
      return press_and_release(cancel_hotkey_handler(app, app.components.dictation));
    case LaunchCommand::None:
      break;
  }
  std::vector<std::string> links;
  for (std::string& arg : args) {
    if (arg.starts_with(kAuthCallbackUrl)) links.push_back(std::move(arg));
  }
  if (links.empty()) {
    show_settings(app.shell());
    return;
  }
  app.runtime.spawn([app, links = std::move(links)] {
    AccountServices& account = app.components.account;
    {
      // Held across the whole loop, so the links of two launches cannot interleave; the inner
      // block releases it before the window is asked for.
      std::lock_guard<std::mutex> one_launch_at_a_time(account.second_launch_mutex);
      for (const std::string& link : links) {
        complete_callback_login(link, "OAuth callback failed: ", account, app.shell());
      }
    }
    app.shell().post_to_main([&shell = app.shell()] { show_settings(shell); });
  });
}

}  // namespace tavrik
