/*
 * Adapts the account, remote configuration and update functions to the page's command table.
 * Handlers reach their services through the App they are given and answer a Json value or an error
 * text, which TRY passes back unchanged. The session commands work on one token store, so
 * get_auth_state reads the store again after a refresh. The update commands and the start-up check
 * each build their own UpdateEnvironment, and all of these share one installing flag.
 */
#include "app/account_commands.h"

#include "account/account_services.h"
#include "account/auth_state.h"
#include "account/callback.h"
#include "account/hardware_id.h"
#include "account/remote_config.h"
#include "account/token_refresh.h"
#include "account/updater.h"
#include "app/command_args.h"
#include "base/ignore.h"

namespace tavrik {

namespace {

// A const App still gives mutable services: its components member is a reference, and constness
// does not pass through it.
AccountServices& account_of(const App& app) { return app.components.account; }

// The services answer serialized JSON, but a command answers a Json value. Malformed text throws
// here, and run_handler turns the exception into the call's error.
CommandResult parsed(const std::string& json) { return Json::parse(json); }

CommandResult get_hardware_id(const App& app, const CommandCall&) {
  return app.components.hardware_id.value();
}

CommandResult get_remote_config_command(const App& app, const CommandCall&) {
  return parsed(get_remote_config(account_of(app).remote_config));
}

CommandResult get_cached_remote_config_command(const App& app, const CommandCall&) {
  const AccountServices& account = account_of(app);
  return parsed(
      get_cached_remote_config(account.remote_config.folder, account.remote_config.now()));
}

// A session whose access token is close to its end is refreshed before it is reported, so a
// valid refresh token never shows as signed out. When the service cannot be reached the stored
// session still stands and is reported as such.
CommandResult get_auth_state(const App& app, const CommandCall&) {
  AccountServices& account = account_of(app);
  std::optional<AuthTokens> tokens = account.tokens.current();
  if (!tokens) return parsed(serialize_auth_state(AuthState{}));
  if (access_token_is_fresh(*tokens, account.auth.now())) {
    return parsed(serialize_auth_state(signed_in_state(tokens->access_token)));
  }
  // Refreshed for its effect on the store, read next: no token is the signed-out state.
  ignore_failure(get_valid_access_token(account.tokens, account.auth),
                 "the store says what is left");
  // `tokens` is a copy from before the refresh, so reporting it could show a replaced or removed
  // session.
  tokens = account.tokens.current();
  return parsed(serialize_auth_state(tokens ? signed_in_state(tokens->access_token) : AuthState{}));
}

CommandResult login_command(const App& app, const CommandCall&) {
  AccountServices& account = account_of(app);
  auto url = TRY(login(account.pending, account.url_opener, account.login_page_url));
  return url;
}

CommandResult logout_command(const App& app, const CommandCall&) {
  TRY(account_of(app).tokens.logout());
  // Success without a value: the page receives null.
  return Json(nullptr);
}

CommandResult handle_auth_callback(const App& app, const CommandCall& call) {
  auto url = TRY(string_arg(call, "url"));
  AccountServices& account = account_of(app);
  auto tokens = TRY(handle_callback_url(url, account.pending, account.tokens, account.auth));
  return parsed(serialize_auth_state(signed_in_state(tokens.access_token)));
}

UpdateEnvironment update_environment(const App& app) {
  AccountServices& account = account_of(app);
  UpdateEnvironment env;
  env.obtain = account.obtain_updater;
  env.current_version = std::string(kAppVersion);
  // Captures the shell, not `app`: the environment can outlive the caller's App, as in the delayed
  // start-up check. The shell itself must outlive the environment.
  env.emit = [&shell = app.shell()](const std::string& payload) {
    ignore_failure(shell.emit("update-status", payload), "only a shell that is gone fails");
  };
  env.restart = account.restart;
  // Replaces the private flag a new UpdateEnvironment makes for itself. With that default, two
  // install_update calls would each see their own flag and could install at once.
  env.installing = account.installing_update;
  return env;
}

CommandResult check_for_updates_command(const App& app, const CommandCall&) {
  auto found = TRY(check_for_updates(update_environment(app)));
  return found;
}

CommandResult install_update_command(const App& app, const CommandCall&) {
  TRY(install_update(update_environment(app)));
  return Json(nullptr);
}

}  // namespace

std::vector<CommandSpec> account_commands() {
  return {
      {"get_hardware_id", CommandKind::Async, get_hardware_id},
      {"get_remote_config", CommandKind::Async, get_remote_config_command},
      {"get_cached_remote_config", CommandKind::Async, get_cached_remote_config_command},
      {"get_auth_state", CommandKind::Async, get_auth_state},
      {"login", CommandKind::Async, login_command},
      {"logout", CommandKind::Async, logout_command},
      {"handle_auth_callback", CommandKind::Async, handle_auth_callback},
      {"check_for_updates", CommandKind::Async, check_for_updates_command},
      {"install_update", CommandKind::Async, install_update_command},
  };
}

void schedule_update_check(const App& app) {
  // The environment is built now and copied into the task, which therefore needs nothing of `app`
  // when it runs.
  app.runtime.run_after(kUpdateCheckDelay,
                        [env = update_environment(app)] { auto_check_for_updates(env); });
}

}  // namespace tavrik
