#pragma once
// What the account operations work with: the token store, the URL opener, the pending sign-in,
// the endpoints and the clock, the remote-configuration settings and the updater. Built once in
// run() as part of the components (app/components.h); tests build their own over doubles.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "account/pkce.h"
#include "account/remote_config.h"
#include "account/token_refresh.h"
#include "account/token_store.h"
#include "account/updater.h"
#include "base/result.h"
#include "platform/url_opener.h"

namespace tavrik {

struct AccountServices {
  AccountServices(TokenStore& token_store, platform::UrlOpener& opener)
      : tokens(token_store), url_opener(opener) {}

  TokenStore& tokens;
  platform::UrlOpener& url_opener;
  PendingSignIn pending;
  RefreshSettings auth;  // the authentication service, its key, the 15 s time-out, the clock
  std::string login_page_url;
  RemoteConfigSettings remote_config;
  std::function<Result<std::unique_ptr<Updater>, std::string>()> obtain_updater;
  // Set while an update is installed: one installation at a time.
  std::shared_ptr<std::atomic<bool>> installing_update = std::make_shared<std::atomic<bool>>(false);
  // Ends the process and starts the installed version (set by run()).
  std::function<void()> restart;
  // Held while the sign-in links of one second launch are completed, so the links of two
  // launches are completed one after the other.
  std::mutex second_launch_mutex;
};

}  // namespace tavrik
