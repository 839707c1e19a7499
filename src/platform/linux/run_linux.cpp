#include "platform/linux/run_linux.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "audio/audio_backends.h"
#include "context/app_context.h"
#include "context/security_policy.h"
#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/asio_runtime.h"
#include "core/command_table.h"
#include "core/run.h"
#include "core/settings_store.h"
#include "core/setup_app.h"
#include "dictation/history.h"
#include "dictation/history_commands.h"
#include "dictation/hotkey.h"
#include "dictation/recording_controller.h"
#include "platform/linux/gdk_pixbuf_image_decoder.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_file_clipboard.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/linux_tray.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/pulse_audio_output.h"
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

}  // namespace

void run(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }

  AppConfig config = load_config();
  History history = load_history();
  // The recording slot starts empty and the phase Idle.
  auto state = std::make_shared<AppState>(std::move(config), std::move(history));

  // The global-shortcut layer is created once GTK has its display (below); it starts with no
  // shortcut and no handler: register_hotkey adds them.
  // FIXME: deep links (scheme from the context's plugin settings) come with sign-in.
  // FIXME: single instance, with on_second_instance; a second launch will hand over and exit 0.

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
  platform::LinuxTray tray;
  platform::GdkPixbufImageDecoder image_decoder;
  app.tray = &tray;
  app.image_decoder = &image_decoder;
  platform::GioUrlOpener url_opener;
  app.url_opener = &url_opener;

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
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace tavrik
