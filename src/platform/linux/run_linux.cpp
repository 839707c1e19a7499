#include "platform/linux/run_linux.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "account/account_services.h"
#include "account/hardware_id.h"
#include "account/token_store.h"
#include "audio/audio_backends.h"
#include "context/app_context.h"
#include "context/security_policy.h"
#include "core/app_dir.h"
#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/asio_runtime.h"
#include "core/command_table.h"
#include "core/endpoints.h"
#include "core/run.h"
#include "core/second_instance.h"
#include "core/settings_store.h"
#include "core/setup_app.h"
#include "dictation/history.h"
#include "dictation/history_commands.h"
#include "dictation/hotkey.h"
#include "dictation/recording_controller.h"
#include "platform/linux/deep_link_linux.h"
#include "platform/linux/gdk_pixbuf_image_decoder.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_file_clipboard.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/libsecret_credential_store.h"
#include "platform/linux/linux_tray.h"
#include "platform/linux/machine_identity_linux.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/pulse_audio_output.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/linux/xtest_key_injector.h"

namespace tavrik {

namespace {

[[noreturn]] void stop(const char* message, int status) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stdout);
  std::exit(status);
}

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

void set_default_window_icon(const AppContext& context) {
  platform::GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(context.default_window_icon.data(),
                                                                GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                                                32 * 4, nullptr, nullptr));
  gtk_window_set_default_icon(icon.get());
}

// A sign-in link may carry tokens: it is wiped from the process's own argument memory (what
// /proc/PID/cmdline shows) as soon as it has been copied. Answers the arguments kept for a
// restart, without such links.
std::vector<std::string> scrub_links(int argc, char** argv) {
  std::vector<std::string> kept;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "tavrik:", 7) == 0 || std::strncmp(argv[i], "TAVRIK:", 7) == 0) {
      std::memset(argv[i], 'x', std::strlen(argv[i]));
      continue;
    }
    kept.emplace_back(argv[i]);
  }
  return kept;
}

[[noreturn]] void restart_into(const std::filesystem::path& executable,
                               const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable.c_str(), argv.data());
  std::string message = "cannot restart " + executable.string() + ": " + std::strerror(errno);
  stop(message.c_str(), 1);
}

}  // namespace

void run(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }

  // One instance per user: a second launch hands over its arguments (a sign-in link among them)
  // and ends before anything else starts.
  const std::vector<std::string> launch_args(argv, argv + argc);
  const std::vector<std::string> restart_args = scrub_links(argc, argv);
  std::error_code cwd_error;
  const std::string cwd = std::filesystem::current_path(cwd_error).string();
  std::unique_ptr<platform::SingleInstance> instance;
  if (auto acquired = platform::SingleInstance::acquire(launch_args, cwd); !acquired) {
    std::fprintf(stderr, "Warning: single instance unavailable: %s\n", acquired.error().c_str());
  } else if (std::holds_alternative<platform::HandedOver>(*acquired)) {
    std::exit(0);
  } else {
    instance = std::move(std::get<std::unique_ptr<platform::SingleInstance>>(*acquired));
  }
  std::error_code exe_error;
  const std::filesystem::path executable =
      std::filesystem::read_symlink("/proc/self/exe", exe_error);

  AppConfig config = load_config();
  History history = load_history();
  // The recording slot starts empty and the phase Idle.
  auto state = std::make_shared<AppState>(std::move(config), std::move(history));

  // The URL opener (GIO) is created with the account services below.
  // The global-shortcut layer is created once GTK has its display (below); it starts with no
  // shortcut and no handler: register_hotkey adds them.

  auto context = build_on_big_stack<AppContext>(kContextThreadStack, [] {
    auto built = context_thread_main();
    if (!built) throw std::runtime_error(built.error());
    return *std::move(built);
  });
  if (!context) {
    if (context.error().kind == ThreadJobError::CreateFailed) {
      std::string message = "unable to create thread with 8MiB stack: " + context.error().message;
      stop(message.c_str(), 101);
    }
    std::string message =
        "the generated context failed during creation: " + context.error().message;
    stop(message.c_str(), 101);
  }

  // Faster first paint and less memory; a value the user set wins.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(&argc, &argv)) {
    stop("error while building the application: cannot open the display", 1);
  }
  set_default_window_icon(*context);

  AsioRuntime runtime;
  AppHandle app{nullptr, &runtime, state};

  // Account services: tokens in the Secret Service, the browser through GIO.
  install_credential_store(std::make_shared<platform::LibsecretCredentialStore>());
  install_machine_identity(std::make_shared<platform::LinuxMachineIdentity>());
  platform::GioUrlOpener url_opener;
  AccountServices account(token_store(), url_opener);
  account.auth = default_refresh_settings();
  account.login_page_url = login_page_url();
  account.remote_config.api_base_url = api_base_url();
  account.remote_config.folder = app_dir();
  account.remote_config.hardware_id = [] { return hardware_id(); };
  account.remote_config.now = &unix_now;
  // Taken now: once an update has replaced the executable, /proc/self/exe no longer names it.
  account.obtain_updater = [updater = context->config.plugins.value("updater", Json::object()),
                            folder = app_dir()] {
    UpdaterSettings settings;
    if (auto endpoints = updater.find("endpoints"); endpoints != updater.end() &&
                                                    endpoints->is_array() && !endpoints->empty() &&
                                                    endpoints->front().is_string()) {
      settings.endpoint_template = endpoints->front().get<std::string>();
    }
    settings.public_key = updater.value("pubkey", std::string());
    settings.current_version = std::string(kAppVersion);
    settings.app_folder = folder;
    return Updater::obtain(std::move(settings));
  };
  app.account = &account;
  app.url_opener = &url_opener;

  platform::GtkShellOptions options;
  for (const WindowDef& def : context->config.windows) {
    if (def.create) options.windows.push_back(window_spec(def));
  }
  options.serve_asset = [assets = context->assets, policy = context->config.csp](
                            std::string_view path) { return serve_asset(*assets, policy, path); };
  if (context->config.with_global_api) {
    for (std::string_view script : context->global_api_scripts) {
      options.page_scripts.emplace_back(script);
    }
  }
  options.access = [permissions = &context->permissions](
                       std::string_view key, std::string_view label, std::string_view page_url) {
    return permissions->check_access(key, label, page_url);
  };
  options.dispatch = [&app](CommandCall call) { return invoke_handler(app, std::move(call)); };
  options.on_window_event = [&app](std::string_view label, WindowEvent event) {
    return on_window_event(*app.shell, label, event);
  };
  options.automation = automation;
  options.on_pages_loaded = [started] {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    std::printf("Pages loaded in %lld ms\n", static_cast<long long>(elapsed.count()));
    std::fflush(stdout);
  };

  platform::GtkShell shell(std::move(options));
  app.shell = &shell;
  bool restart_requested = false;
  account.restart = [&shell, &restart_requested] {
    shell.post_to_main([&shell, &restart_requested] {
      restart_requested = true;
      shell.exit(0);
    });
  };
  if (instance) {
    instance->serve([&shell, &app](std::vector<std::string> args, std::string) {
      shell.post_to_main(
          [&app, args = std::move(args)]() mutable { on_second_instance(app, std::move(args)); });
    });
  }
  // The tavrik:// scheme for this user, so a browser's redirect starts us (files: off the loop).
  if (!executable.empty()) {
    runtime.spawn([executable] {
      if (auto registered = platform::register_url_scheme("tavrik", executable); !registered) {
        std::fprintf(stderr, "Warning: deep links unavailable: %s\n", registered.error().c_str());
      }
    });
  }
  platform::LinuxTray tray;
  platform::GdkPixbufImageDecoder image_decoder;
  app.tray = &tray;
  app.image_decoder = &image_decoder;

  // The desktop services; each lives until the process exits from within the loop.
  install_audio_input(platform::make_pulse_audio_input());
  install_audio_output(platform::make_pulse_audio_output());
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  if (auto created = platform::X11GlobalShortcuts::create()) {
    shortcuts = std::move(*created);
  } else {
    std::fprintf(stderr, "Global shortcuts unavailable: %s\n", created.error().c_str());
  }
  std::unique_ptr<platform::KeyInjector> key_injector;
  if (auto created = platform::XTestKeyInjector::create()) {
    key_injector = std::move(*created);
  } else {
    std::fprintf(stderr, "Synthetic key presses unavailable: %s\n", created.error().c_str());
  }
  platform::GtkSelectionClipboard clipboard;
  install_export_clipboard(std::make_shared<platform::GtkFileClipboard>());
  std::optional<Hotkeys> hotkeys;
  if (shortcuts) hotkeys.emplace(*shortcuts, shell);
  DictationServices services;
  services.hotkeys = hotkeys ? &*hotkeys : nullptr;
  services.clipboard = &clipboard;
  services.key_injector = key_injector.get();
  install_dictation_services(with_defaults(std::move(services)));

  // When the loop starts: the windows, hidden, then the setup hook, once.
  shell.post_to_main([&shell, &app] {
    shell.create_windows();
    if (auto setup = setup_app(app); !setup) {
      std::string message = "error while running the setup hook: " + setup.error();
      stop(message.c_str(), 1);
    }
  });

  int code = shell.run_loop();
  if (restart_requested && !executable.empty()) {
    instance.reset();  // the socket goes first, so the new process becomes the primary
    restart_into(executable, restart_args);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace tavrik
