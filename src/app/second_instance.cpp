#include "app/second_instance.h"

#include <mutex>
#include <utility>

#include "account/account_services.h"
#include "account/pkce.h"
#include "account/sign_in_events.h"

namespace tavrik {

namespace {

void show_settings(platform::Shell& shell) {
  if (!shell.has_window("settings")) return;
  (void)shell.show_window("settings");
  (void)shell.focus_window("settings");
}

}  // namespace

void on_second_instance(const App& app, std::vector<std::string> args) {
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
      std::lock_guard<std::mutex> one_launch_at_a_time(account.second_launch_mutex);
      for (const std::string& link : links) {
        complete_callback_login(link, "OAuth callback failed: ", account, app.shell());
      }
    }
    app.shell().post_to_main([&shell = app.shell()] { show_settings(shell); });
  });
}

}  // namespace tavrik
