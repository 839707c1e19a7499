// The desktop on Linux: GTK with WebKitGTK for the shell, PulseAudio, the keyboard (X11 grabs and
// XTest, or in a Wayland session the desktop portal and the compositor's virtual keyboard), the GTK
// clipboard, the Secret Service, GIO for URLs.
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/result.h"
#include "platform/desktop.h"
#include "platform/linux/common/gobject_ptr.h"
#include "platform/linux/dbus/tray_linux.h"
#include "platform/linux/gtk/clipboard_linux.h"
#include "platform/linux/gtk/file_clipboard_linux.h"
#include "platform/linux/gtk/image_decoder_linux.h"
#include "platform/linux/gtk/shell_linux.h"
#include "platform/linux/portal/global_shortcuts_portal_linux.h"
#include "platform/linux/portal/key_injector_portal_linux.h"
#include "platform/linux/portal/portal_connection.h"
#include "platform/linux/pulse/audio_input_linux.h"
#include "platform/linux/pulse/audio_output_linux.h"
#include "platform/linux/system/command_binding_linux.h"
#include "platform/linux/system/credential_store_linux.h"
#include "platform/linux/system/heap_linux.h"
#include "platform/linux/system/machine_identity_linux.h"
#include "platform/linux/system/url_opener_linux.h"
#include "platform/linux/wayland/clipboard_data_control_linux.h"
#include "platform/linux/wayland/key_injector_virtual_keyboard_linux.h"
#include "platform/linux/wayland/wayland_connection_linux.h"
#include "platform/linux/x11/global_shortcuts_x11_linux.h"
#include "platform/linux/x11/key_injector_xtest_linux.h"

namespace tavrik::platform {

namespace {

void set_default_window_icon(std::span<const std::uint8_t> rgba) {
  if (rgba.size() != 32 * 32 * 4) return;
  // GdkPixbuf only reads the pixels it is given; nothing writes through the cast.
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(const_cast<std::uint8_t*>(rgba.data()),
                                                      GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                      nullptr, nullptr));
  gtk_window_set_default_icon(icon.get());
}

// A compositor gives no client a global key grab or a way to send keys to another client, not
// even to XWayland's: there both go through the desktop portal.
bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (session && std::string_view(session) == "wayland");
}

bool have_x11_display() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

// The session bus the portals are on; null (and logged) without one.
GObjectPtr<GDBusConnection> session_bus(bool wayland) {
  if (!wayland) return nullptr;
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) log::error("No session bus, so no desktop portal: {}", error->message);
  return bus;
}

// The portal connection of a Wayland session; null without a session bus.
std::unique_ptr<PortalConnection> portal_connection(GDBusConnection* bus,
                                                    const std::string& app_id) {
  if (!bus) return nullptr;
  return std::make_unique<PortalConnection>(bus, app_id);
}

// `asks_keyboard`: the keyboard through the portal, whose permission the desktop asks for at start
// (null otherwise). The shortcuts wait for its answer: the user meets one question at a time,
// and the toggle hotkey, bound last, cannot start a recording while a dialog is still open.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(bool wayland, PortalConnection* portal,
                                                       PortalKeyInjector* asks_keyboard) {
  auto created = [&]() -> Result<std::unique_ptr<GlobalShortcuts>, std::string> {
    if (!wayland) return X11GlobalShortcuts::create();
    if (!portal) return std::unexpected(std::string("no session bus for the desktop portal"));
    PortalGlobalShortcuts::AfterKeyboardAnswer after_keyboard;
    if (asks_keyboard) {
      after_keyboard = [asks_keyboard](std::function<void()> next) {
        asks_keyboard->when_answered(std::move(next));
      };
    }
    return PortalGlobalShortcuts::create(*portal, std::move(after_keyboard));
  }();
  if (created) return std::move(*created);
  if (!wayland) {
    log::error("Global shortcuts unavailable: {}", created.error());
    return unavailable_global_shortcuts(created.error());
  }
  // The user binds a key to our command in the desktop's own settings instead.
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  std::error_code unknown;
  CommandBinding binding = command_binding(
      desktop ? desktop : "", std::filesystem::read_symlink("/proc/self/exe", unknown));
  const std::string reason = created.error() + "; " + binding_hint(binding);
  log::error("Global shortcuts unavailable: {}", reason);
  return unavailable_global_shortcuts(reason, std::move(binding));
}

// Where the keyboard services come from, and the portal's permission kept across runs.
struct Keyboard {
  bool wayland = false;
  std::string permission;
  std::function<void(std::string)> keep_permission;
};

// Our own Wayland connection, for the virtual keyboard and the clipboard's data control; null
// outside a Wayland session, or when the compositor cannot be reached.
std::unique_ptr<WaylandConnection> open_wayland(bool wayland) {
  if (!wayland) return nullptr;
  auto opened = WaylandConnection::open();
  if (opened) return std::move(*opened);
  log::error("Wayland: {}", opened.error());
  return nullptr;
}

struct KeyInjection {
  std::unique_ptr<KeyInjector> injector;
  // The same injector where it goes through the desktop portal, which asks the user first.
  PortalKeyInjector* portal = nullptr;
};

// In a Wayland session: the desktop portal, else the compositor's virtual keyboard (wlroots
// desktops and Hyprland have no keyboard portal), else none and the text stays on the clipboard.
KeyInjection make_key_injector(Keyboard keyboard, PortalConnection* portal,
                               WaylandConnection* wayland) {
  if (!keyboard.wayland) {
    auto xtest = XTestKeyInjector::create();
    if (xtest) return {std::move(*xtest)};
    log::error("Synthetic key presses unavailable: {}", xtest.error());
    return {unavailable_key_injector()};
  }
  auto created = [&]() -> Result<std::unique_ptr<PortalKeyInjector>, std::string> {
    if (!portal) return std::unexpected(std::string("no session bus for the desktop portal"));
    return PortalKeyInjector::create(*portal, std::move(keyboard.permission),
                                     std::move(keyboard.keep_permission));
  }();
  if (created) {
    PortalKeyInjector* asks = created->get();
    return {std::move(*created), asks};
  }
  auto virtual_keyboard =
      wayland ? VirtualKeyboardInjector::create(*wayland)
              : std::unexpected(std::string("no connection to the Wayland compositor"));
  if (virtual_keyboard) {
    log::info("Synthetic key presses through the compositor's virtual keyboard");
    return {std::move(*virtual_keyboard)};
  }
  log::error("Synthetic key presses unavailable: {}; {}", created.error(),
             virtual_keyboard.error());
  return {unavailable_key_injector()};
}

// In a Wayland session with the data-control protocol, the seat's selection; else the X11
// clipboard (GTK's).
std::unique_ptr<Clipboard> make_clipboard(WaylandConnection* wayland) {
  if (wayland && !wayland->lost()) {
    if (auto seat = DataControlClipboard::create(*wayland)) {
      log::info("Clipboard through the compositor's data control");
      return std::move(*seat);
    }
  }
  return std::make_unique<GtkSelectionClipboard>();
}

class LinuxDesktop final : public Desktop {
 public:
  LinuxDesktop(DesktopOptions options, Keyboard keyboard)
      : wayland_session_(keyboard.wayland),
        bus_(session_bus(wayland_session_)),
        portal_(portal_connection(bus_.get(), options.app_id)),
        clock_(make_system_clock()),
        shell_(std::move(options), *clock_),
        audio_input_(make_pulse_audio_input()),
        audio_output_(make_pulse_audio_output()),
        wayland_(open_wayland(wayland_session_)),
        keys_(make_key_injector(std::move(keyboard), portal_.get(), wayland_.get())),
        global_shortcuts_(make_global_shortcuts(wayland_session_, portal_.get(), keys_.portal)),
        clipboard_(make_clipboard(wayland_.get())),
        services_{
            .shell = shell_,
            .audio_input = *audio_input_,
            .audio_output = *audio_output_,
            .clipboard = *clipboard_,
            .file_clipboard = file_clipboard_,
            .key_injector = *keys_.injector,
            .global_shortcuts = *global_shortcuts_,
            .credential_store = credential_store_,
            .machine_identity = machine_identity_,
            .url_opener = url_opener_,
            .clock = *clock_,
            .tray = tray_,
            .image_decoder = image_decoder_,
            .heap = heap_,
        } {
    if (wayland_) wayland_->watch();
  }

  const Services& services() const override { return services_; }
  void create_windows() override { shell_.create_windows(); }
  int run_loop() override { return shell_.run_loop(); }

 private:
  bool wayland_session_;
  GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<PortalConnection> portal_;
  std::unique_ptr<Clock> clock_;  // before the shell, which times its web process's restarts
  GtkShell shell_;
  std::shared_ptr<AudioInput> audio_input_;
  std::shared_ptr<AudioOutput> audio_output_;
  // Before the two that use it, so that it goes after them.
  std::unique_ptr<WaylandConnection> wayland_;
  // Before the shortcuts, which wait for the keyboard permission's answer.
  KeyInjection keys_;
  std::unique_ptr<GlobalShortcuts> global_shortcuts_;
  std::unique_ptr<Clipboard> clipboard_;
  GtkFileClipboard file_clipboard_;
  LibsecretCredentialStore credential_store_;
  LinuxMachineIdentity machine_identity_;
  GioUrlOpener url_opener_;
  LinuxTray tray_;
  GdkPixbufImageDecoder image_decoder_;
  GlibcHeap heap_;
  Services services_;
};

}  // namespace

Result<std::unique_ptr<Desktop>, std::string> open_desktop(int& argc, char**& argv,
                                                           DesktopOptions options) {
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  if (!have_x11_display() && (wayland_display == nullptr || *wayland_display == '\0')) {
    return std::unexpected(
        std::string("no graphical session was found (neither DISPLAY nor WAYLAND_DISPLAY is set)"));
  }
  // WebKit keeps its own renderer. Without compositing (WEBKIT_DISABLE_DMABUF_RENDERER=1) WebKitGTK
  // blends each update of a page over what its store held, so the transparent overlay would keep
  // every earlier phase on screen.
  const bool wayland = wayland_session();
  if (wayland && have_x11_display()) {
    // Through XWayland the overlay keeps its position and stays above without taking the focus,
    // and the X11 tray icon can stand in when no StatusNotifier host runs.
    gdk_set_allowed_backends("x11");
  } else if (wayland) {
    log::error(
        "No XWayland: the overlay cannot be placed or kept above other windows, and there is no "
        "tray icon without a StatusNotifier host");
  }
  // Windows then belong to the desktop entry of that name.
  if (!options.app_id.empty()) g_set_prgname(options.app_id.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    // GTK tries the Wayland display first unless it was kept to X11 above.
    const bool tried_wayland =
        wayland_display != nullptr && *wayland_display != '\0' && !(wayland && have_x11_display());
    return std::unexpected("no graphical session was found (the display " +
                           std::string(tried_wayland ? wayland_display : std::getenv("DISPLAY")) +
                           " cannot be opened)");
  }
  set_default_window_icon(options.window_icon);
  Keyboard keyboard{wayland, std::move(options.key_permission),
                    std::move(options.keep_key_permission)};
  return std::make_unique<LinuxDesktop>(std::move(options), std::move(keyboard));
}

}  // namespace tavrik::platform
