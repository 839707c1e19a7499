#include "app/run.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "account/token_store.h"
#include "account/updater.h"
#include "app/app.h"
#include "app/app_commands.h"
#include "app/command_line.h"
#include "app/components.h"
#include "app/identity_install.h"
#include "app/key_permission.h"
#include "app/own_files.h"
#include "app/page_restart.h"
#include "app/second_instance.h"
#include "app/setup_app.h"
#include "app/startup_steps.h"
#include "audio/recording_session.h"
#include "audio/silero_vad.h"
#include "audio/warm_capture.h"
#include "base/log.h"
#include "context/app_context.h"
#include "context/app_version.h"
#include "context/endpoints.h"
#include "context/security_policy.h"
#include "core/app_dir.h"
#include "core/app_handle.h"
#include "core/settings_store.h"
#include "core/tray_icon.h"
#include "dictation/history.h"
#include "dictation/hotkey_registration.h"
#include "infra/asio_runtime.h"
#include "platform/desktop.h"
#include "platform/desktop_entry.h"
#include "platform/single_instance.h"

namespace tavrik {

namespace {

// The overlay does not take the focus at creation and, on this desktop, never does: a synthetic
// paste must land in the application below it.
platform::WindowSpec window_spec(const WindowDef& def) {
  return platform::WindowSpec{
      .label = def.label,
      .title = def.title,
      .url = def.url,
      .width = def.width,
      .height = def.height,
      .min_width = def.min_width,
      .min_height = def.min_height,
      .center = def.center,
      .resizable = def.resizable,
      .decorations = def.decorations,
      .always_on_top = def.always_on_top,
      .skip_taskbar = def.skip_taskbar,
      .focusable = def.focusable && def.focus,
      .transparent = def.transparent,
      .background = {def.background_color.r, def.background_color.g, def.background_color.b,
                     def.background_color.a},
  };
}

// `app` is filled in once the desktop's services exist, before the loop delivers the first call or
// window event.
platform::DesktopOptions desktop_options(const AppContext& context, const std::optional<App>& app,
                                         bool automation,
                                         std::chrono::steady_clock::time_point started) {
  platform::DesktopOptions options;
  for (const WindowDef& def : context.config.windows) {
    if (def.create) options.windows.push_back(window_spec(def));
  }
  options.serve_asset = [assets = context.assets, policy = context.config.csp](
                            std::string_view path) { return serve_asset(*assets, policy, path); };
  if (context.config.with_global_api) {
    for (std::string_view script : context.global_api_scripts) {
      options.page_scripts.emplace_back(script);
    }
  }
  options.access = [permissions = &context.permissions](
                       std::string_view key, std::string_view label, std::string_view page_url) {
    return permissions->check_access(key, label, page_url);
  };
  options.dispatch = [&app](CommandCall call) { return invoke_handler(*app, std::move(call)); };
  options.on_window_event = [&app](std::string_view label, platform::WindowEvent event) {
    return on_window_event(app->shell(), label, event);
  };
  options.automation = automation;
  options.web_extension_folder = (app_dir() / "web-extensions").string();
  options.on_pages_loaded = [started] {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    log::info("Pages loaded in {} ms", elapsed.count());
  };
  options.on_page_restarted = [&app](std::string_view label) { on_page_restarted(*app, label); };
  options.window_icon = context.default_window_icon;
  return options;
}

[[noreturn]] void restart_into(const std::filesystem::path& executable,
                               const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable.c_str(), argv.data());
  stop_start_up("cannot restart " + executable.string() + ": " + std::strerror(errno), 1);
}

// The updater from the application context's settings, obtained anew by each update operation.
std::function<Result<std::unique_ptr<Updater>, std::string>()> updater_from(
    const AppContext& context) {
  return [updater = context.config.plugins.value("updater", Json::object()), folder = app_dir()] {
    UpdaterSettings settings;
    if (auto endpoints = updater.find("endpoints"); endpoints != updater.end() &&
                                                    endpoints->is_array() && !endpoints->empty() &&
                                                    endpoints->front().is_string()) {
      settings.endpoint_template = endpoints->front().get<std::string>();
    }
    settings.public_key = updater.value("pubkey", std::string());
    settings.current_version = std::string(kAppVersion);
    settings.app_folder = folder;
    settings.own_files = own_file_names();
    return Updater::obtain(std::move(settings));
  };
}

// The launcher entry with the tavrik:// scheme, so that menus list us and a browser's redirect
// starts us. Each file that had to be left alone is one warning.
void install_identity(const std::filesystem::path& executable) {
  if (executable.empty()) return;
  platform::DesktopIdentity identity{
      .app_id = std::string(kAppIdentifier),
      .name = "Tavrik",
      .executable = executable,
      .url_scheme = "tavrik",
      .icons = {},
  };
  for (std::uint32_t size : {16u, 24u, 32u, 48u, 64u}) {
    identity.icons.push_back({size, embedded_tray_png(size)});
  }
  for (const std::string& warning : platform::install_desktop_identity(identity)) {
    log::error("Warning: {}", warning);
  }
}

// After the loop: nothing may still run on the services when they go. The recording's encoder
// ends once its session is gone, warm capture and the sound thread once asked; the runtime then
// stops every thread it started and joins them.
void shut_down(Components& components, AsioRuntime& runtime) {
  components.sounds->stop();
  std::optional<RecordingSession> session =
      std::exchange(*components.dictation->session_slot->lock(), std::nullopt);
  session.reset();
  std::optional<WarmCaptureHandle> warm =
      std::exchange(*components.warm_capture.lock(), std::nullopt);
  warm.reset();
  runtime.shutdown();
}

}  // namespace

void run(int argc, char** argv, std::unique_ptr<platform::SingleInstance> instance,
         std::vector<std::string> restart_args) {
  const auto started = std::chrono::steady_clock::now();
  const auto command_line = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!command_line) {
    log::error("tavrik: {}", command_line.error());
    log::error("{}", kUsage);
    std::exit(2);
  }
  const bool automation = command_line->automation;

  // Taken now: once an update has replaced the executable, /proc/self/exe no longer names it.
  std::error_code exe_error;
  const std::filesystem::path executable =
      std::filesystem::read_symlink("/proc/self/exe", exe_error);

  // Alongside the context's construction; done before any window exists or anything writes. Only
  // the one instance may: another's installation may be under way in the same folder.
  std::jthread tidying;
  if (instance) {
    tidying = std::jthread([folder = app_dir()] { tidy_app_folder(folder); });
  } else {
    log::error(
        "Warning: without the single-instance guard the application folder is left as it is");
  }
  // The desktop entry must exist before the desktop portal is asked to know us by its name.
  IdentityInstall identity([executable] { install_identity(executable); });
  AppConfig config = load_config();
  History history = load_history();
  // The phase starts Idle.
  auto state = std::make_shared<AppState>(std::move(config));

  auto context = build_on_big_stack<AppContext>(kContextThreadStack, [] {
    auto built = context_thread_main();
    if (!built) throw std::runtime_error(built.error());
    return *std::move(built);
  });
  if (tidying.joinable()) tidying.join();
  identity.finish_within(kIdentityInstallWait);
  if (!context) stop_for_context_failure(context.error());

  AsioRuntime runtime;
  std::optional<App> app;
  SerialQueue key_permission_writes;
  platform::DesktopOptions options = desktop_options(*context, app, automation, started);
  options.app_id = std::string(kAppIdentifier);
  const std::filesystem::path key_permission = app_dir() / kKeyPermissionFile;
  options.key_permission = read_key_permission(key_permission);
  options.keep_key_permission =
      key_permission_keeper(key_permission_writes, runtime, key_permission);
  auto desktop = platform::open_desktop(argc, argv, std::move(options));
  if (!desktop) {
    stop_start_up("Tavrik cannot start: " + desktop.error() + ". Start it from a desktop session.",
                  1);
  }
  const platform::Services& services = (*desktop)->services();

  // The application's own components, each built once over the services.
  bool restart_requested = false;
  Components components(services, runtime,
                        ComponentSettings{
                            .history = std::move(history),
                            .token_file = app_dir() / kTokenFileName,
                            .voice_model = silero_model_path(),
                            .login_page_url = login_page_url(),
                            .api_base_url = api_base_url(),
                            .remote_config_folder = app_dir(),
                            .obtain_updater = updater_from(*context),
                            .restart =
                                [&services, &restart_requested] {
                                  services.shell.post_to_main([&services, &restart_requested] {
                                    restart_requested = true;
                                    services.shell.exit(0);
                                  });
                                },
                        });
  app.emplace(App{{services, runtime, state}, components});
  report_hotkey_answers(*app, components.dictation);

  if (instance) {
    instance->serve([&app = *app](std::vector<std::string> args, std::string) {
      app.shell().post_to_main(
          [&app, args = std::move(args)]() mutable { on_second_instance(app, std::move(args)); });
    });
  }
  // When the loop starts: the windows, hidden, then the setup hook, once.
  platform::Desktop& shell_desktop = **desktop;
  services.shell.post_to_main([&shell_desktop, &app = *app] {
    shell_desktop.create_windows();
    if (auto setup = setup_app(app); !setup) {
      // Ends the loop at once, so that what the hook had started is stopped before the exit.
      log::error("error while running the setup hook: {}", setup.error());
      app.shell().exit(1);
    }
  });

  const int code = shell_desktop.run_loop();
  shut_down(components, runtime);
  // Stops serving second launches and removes the socket, so a restarted process becomes the
  // primary at once.
  instance.reset();
  if (restart_requested && !executable.empty()) restart_into(executable, restart_args);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace tavrik
