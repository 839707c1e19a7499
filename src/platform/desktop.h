#pragma once
// The platform's side of start-up: opens the desktop (the display, the audio server's clients, the
// credential store...), builds the shell and every platform service exactly once, and runs the
// main loop. run() (app/run.h) calls open_desktop once; each platform implements it in its own
// folder (platform/linux/desktop_linux.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/command_call.h"
#include "platform/services.h"
#include "platform/window_spec.h"

namespace tavrik::platform {

struct DesktopOptions {
  // The application id the desktop knows this program by: its windows' program name, and the id it
  // registers with the desktop portal (a desktop entry of that name must be installed first).
  std::string app_id;
  std::vector<WindowSpec> windows;
  ServeAsset serve_asset;
  // Injected into every page after the bridge script.
  std::vector<std::string> page_scripts;
  // Is the shell page command `key` granted to this window's page at page_url?
  std::function<Result<void, std::string>(std::string_view key, std::string_view label,
                                          std::string_view page_url)>
      access;
  // The application's command dispatcher (main thread); false when the name is not one of its
  // commands.
  std::function<bool(CommandCall)> dispatch;
  std::function<WindowEventOutcome(std::string_view label, WindowEvent)> on_window_event;
  // Lets a WebDriver session drive the windows (end-to-end tests).
  bool automation = false;
  // The folder of the web process's extension (beside the executable); empty: none is loaded.
  std::string web_extension_folder;
  // Called once on the main loop when every window's page has finished its first load.
  std::function<void()> on_pages_loaded;
  // Called on the main loop when the page of window `label` loads again in a new web process, the
  // one it ran in having ended: what the page learnt from earlier events it must learn anew. The
  // page's listeners are the new page's from then on.
  std::function<void(std::string_view label)> on_page_restarted;
  // The windows' default icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
  std::span<const std::uint8_t> window_icon;
  // The desktop's permission for synthetic keys kept from an earlier run (a portal's restore
  // token; empty when none), and where a renewed one goes: called on the main thread, it hands
  // the writing to another thread.
  std::string key_permission;
  std::function<void(std::string)> keep_key_permission;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The services record; every service lives as long as the desktop. Where the desktop lacks a
  // service (no keyboard grabs, no synthetic keys) the record holds that interface's fallback and
  // the reason was logged.
  virtual const Services& services() const = 0;
  // Main thread. Creates the windows of the options, hidden, each loading its page.
  virtual void create_windows() = 0;
  // Main thread. Runs the main loop until Shell::exit; answers the exit code.
  virtual int run_loop() = 0;
};

// Main thread, once. Fails when there is no display to open or it cannot be opened, saying that
// no graphical session was found and why. May take
// arguments of the toolkit's own out of argc/argv.
Result<std::unique_ptr<Desktop>, std::string> open_desktop(int& argc, char**& argv,
                                                           DesktopOptions options);

}  // namespace tavrik::platform
