// The desktop on Linux: GTK with WebKitGTK for the shell, PulseAudio, the X11 keyboard (grabs and
// XTest), the GTK clipboard, the Secret Service, GIO for URLs.
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "platform/desktop.h"
#include "platform/linux/gdk_pixbuf_image_decoder.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/glibc_heap.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_file_clipboard.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/libsecret_credential_store.h"
#include "platform/linux/linux_tray.h"
#include "platform/linux/machine_identity_linux.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/pulse_audio_output.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/linux/xtest_key_injector.h"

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

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() {
  auto created = X11GlobalShortcuts::create();
  if (created) return std::move(*created);
  log::error("Global shortcuts unavailable: {}", created.error());
  return unavailable_global_shortcuts(created.error());
}

std::unique_ptr<KeyInjector> make_key_injector() {
  auto created = XTestKeyInjector::create();
  if (created) return std::move(*created);
  log::error("Synthetic key presses unavailable: {}", created.error());
  return unavailable_key_injector();
}

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(DesktopOptions options)
      : shell_(std::move(options)),
        audio_input_(make_pulse_audio_input()),
        audio_output_(make_pulse_audio_output()),
        global_shortcuts_(make_global_shortcuts()),
        key_injector_(make_key_injector()),
        clock_(make_system_clock()),
        services_{
            .shell = shell_,
            .audio_input = *audio_input_,
            .audio_output = *audio_output_,
            .clipboard = clipboard_,
            .file_clipboard = file_clipboard_,
            .key_injector = *key_injector_,
            .global_shortcuts = *global_shortcuts_,
            .credential_store = credential_store_,
            .machine_identity = machine_identity_,
            .url_opener = url_opener_,
            .clock = *clock_,
            .tray = tray_,
            .image_decoder = image_decoder_,
            .heap = heap_,
        } {}

  const Services& services() const override { return services_; }
  void create_windows() override { shell_.create_windows(); }
  int run_loop() override { return shell_.run_loop(); }

 private:
  GtkShell shell_;
  std::shared_ptr<AudioInput> audio_input_;
  std::shared_ptr<AudioOutput> audio_output_;
  std::unique_ptr<GlobalShortcuts> global_shortcuts_;
  std::unique_ptr<KeyInjector> key_injector_;
  GtkSelectionClipboard clipboard_;
  GtkFileClipboard file_clipboard_;
  LibsecretCredentialStore credential_store_;
  LinuxMachineIdentity machine_identity_;
  GioUrlOpener url_opener_;
  std::unique_ptr<Clock> clock_;
  LinuxTray tray_;
  GdkPixbufImageDecoder image_decoder_;
  GlibcHeap heap_;
  Services services_;
};

}  // namespace

std::expected<std::unique_ptr<Desktop>, std::string> open_desktop(int& argc, char**& argv,
                                                                  DesktopOptions options) {
  // Faster first paint and less memory; a value the user set wins.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open the display"));
  set_default_window_icon(options.window_icon);
  return std::make_unique<LinuxDesktop>(std::move(options));
}

}  // namespace tavrik::platform
