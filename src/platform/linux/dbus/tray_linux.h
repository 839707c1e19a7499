#pragma once
// The tray on Linux: a StatusNotifierItem registered with org.kde.StatusNotifierWatcher on the
// session bus (KDE, XFCE, Cinnamon, GNOME with the AppIndicator extension), and the X11 tray icon
// while no watcher is there. The bus is reached asynchronously and the watcher is followed for
// the whole run, so a panel that starts (or restarts) after the application still gets the item.
// Construct, build and destroy on the main thread.
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/linux/dbus/status_notifier_item.h"
#include "platform/linux/x11/x11_status_icon.h"
#include "platform/tray.h"

namespace tavrik::platform {

class LinuxTray final : public Tray {
 public:
  enum class Shown { Nothing, StatusNotifier, X11 };

  LinuxTray();
  ~LinuxTray() override;
  LinuxTray(const LinuxTray&) = delete;
  LinuxTray& operator=(const LinuxTray&) = delete;

  Result<void, std::string> build(TrayIconSpec spec) override;

  // Which form the icon has at the moment (for tests). X11: the X11 icon, docked in an X11 tray
  // whenever there is one.
  Shown shown() const { return shown_; }
  // The bus name the item is served under, once owned.
  const std::string& bus_name() const { return bus_name_; }

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
  static void on_name_lost(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_registered(GObject*, GAsyncResult* result, gpointer call);

  void start_on(GDBusConnection* connection);
  void register_item();
  void use_x11(const std::string& why);

  std::optional<TrayIconSpec> spec_;
  GCancellable* cancellable_ = nullptr;    // ours; cancels the pending bus calls on destruction
  GDBusConnection* connection_ = nullptr;  // ours once the bus is reached
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<X11StatusIcon> x11_;
  std::string bus_name_;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  // Raised whenever the watcher comes or goes, so a late answer of an old watcher is ignored.
  unsigned watcher_generation_ = 0;
  bool announced_fallback_ = false;
  Shown shown_ = Shown::Nothing;
};

}  // namespace tavrik::platform
