/*
 * Switches one tray icon between a StatusNotifierItem and an X11 icon as the session bus allows.
 * build starts the bus lookup, start_on exports the item and then asks for a bus name and follows
 * the watcher, and register_item sends the registration once both are there. Failures on the way
 * lead to use_x11, and a later successful registration hides the X11 icon again. The callbacks
 * hold a plain pointer to the tray, so the destructor has to stop them.
 */
#include "platform/linux/dbus/tray_linux.h"

#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "platform/linux/common/gobject_ptr.h"

namespace tavrik::platform {

namespace {

// Serves as both the bus name and the interface name in register_item.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// One pending RegisterStatusNotifierItem call.
struct RegisterCall {
  // May be used only after the call is known not to be cancelled; the tray may be gone otherwise.
  LinuxTray* tray;
  unsigned generation;
};

}  // namespace

// Created here and not in build, so the destructor can cancel it even if build never ran.
LinuxTray::LinuxTray() : cancellable_(g_cancellable_new()) {}

LinuxTray::~LinuxTray() {
  // Pending calls now end with G_IO_ERROR_CANCELLED, on which on_bus and on_registered return
  // without touching the tray.
  g_cancellable_cancel(cancellable_);
  // No callback of either runs once they return.
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  // Zero unless start_on got as far as asking for the name.
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  item_.reset();
  x11_.reset();
  if (connection_) g_object_unref(connection_);
  g_object_unref(cancellable_);
}

// Success means only that the lookup has started; later trouble shows as the X11 fallback and a
// log line. A rejected spec leaves spec_ empty, so build may be tried again.
Result<void, std::string> LinuxTray::build(TrayIconSpec spec) {
  verify_on_main_thread();
  if (spec_) return std::unexpected(std::string("the tray is already built"));
  if (auto checked = check_tray_spec(spec); !checked) return checked;
  // Done before storing, so both forms of the icon see the same spec.
  if (spec.icon && !has_pixels(*spec.icon)) spec.icon.reset();
  spec_ = std::move(spec);
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &LinuxTray::on_bus, this);
  return {};
}

void LinuxTray::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* raw = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &raw);
  GErrorPtr error(raw);
  if (!connection) {
    // Has to come before any use of data, which points to a destroyed tray in this case.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // tray gone
    static_cast<LinuxTray*>(data)->use_x11(
        fmt::format("no session bus ({})", error ? error->message : "unknown error"));
    return;
  }
  static_cast<LinuxTray*>(data)->start_on(connection);
}

void LinuxTray::start_on(GDBusConnection* connection) {
  // Takes over the reference from g_bus_get_finish; the destructor releases it.
  connection_ = connection;
  const char* prgname = g_get_prgname();
  item_ = std::make_unique<StatusNotifierItem>(prgname ? prgname : "tavrik", *spec_);
  // The objects are served before the name is requested, so whoever sees the name can already read
  // the item. On failure neither name nor watcher is followed, and the tray stays with X11.
  if (auto exported = item_->export_with_menu(connection_); !exported) {
    item_.reset();
    use_x11("cannot serve the StatusNotifierItem: " + exported.error());
    return;
  }
  // The name hosts expect of an item: org.kde.StatusNotifierItem-<pid>-<n>.
  static std::atomic<unsigned> instances{0};
  // The counter is shared by all trays of the process: in process 4242 the first gets the suffix
  // 4242-1, the second 4242-2.
  bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++instances);
  // Without queueing, a name already taken is reported through on_name_lost at once.
  owner_id_ = g_bus_own_name_on_connection(connection_, bus_name_.c_str(),
                                           G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &on_name_acquired,
                                           &on_name_lost, this, nullptr);
  // GLib reports the initial state too, so a missing watcher leads to on_watcher_vanished and the
  // X11 icon.
  watch_id_ =
      g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &on_watcher_appeared, &on_watcher_vanished, this, nullptr);
}

void LinuxTray::on_name_acquired(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<LinuxTray*>(data);
  self->name_owned_ = true;
  self->register_item();
}

void LinuxTray::on_name_lost(GDBusConnection*, const char* name, gpointer data) {
  auto* self = static_cast<LinuxTray*>(data);
  self->name_owned_ = false;
  // Makes an answer still under way stale, so it cannot hide the X11 icon shown next.
  ++self->watcher_generation_;
  self->use_x11(fmt::format("lost the bus name {}", name));
}

// A restarted watcher does not know the item, so each appearance registers it again.
void LinuxTray::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto* self = static_cast<LinuxTray*>(data);
  self->watcher_present_ = true;
  ++self->watcher_generation_;
  self->register_item();
}

void LinuxTray::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<LinuxTray*>(data);
  self->watcher_present_ = false;
  ++self->watcher_generation_;
  self->use_x11("no StatusNotifierWatcher on the session bus");
}

void LinuxTray::register_item() {
  // The name and the watcher come in either order; the first callback stops here and the second
  // one sends the call.
  if (!name_owned_ || !watcher_present_) return;
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &on_registered,
                         new RegisterCall{this, watcher_generation_});
}

void LinuxTray::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  // Owned from the start, so every return below frees it.
  std::unique_ptr<RegisterCall> call(static_cast<RegisterCall*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  GErrorPtr error(raw);
  if (reply) g_variant_unref(reply);
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // tray gone
  LinuxTray* self = call->tray;
  // For example, a call sent at generation 1 is ignored once the watcher vanishes and raises it to
  // 2.
  if (call->generation != self->watcher_generation_) return;  // answered by a watcher now gone
  if (error) {
    self->use_x11(fmt::format("the StatusNotifierWatcher refused the item ({})", error->message));
    return;
  }
  // Hidden and not destroyed, so use_x11 can show it again when the watcher goes.
  if (self->x11_) self->x11_->set_visible(false);
  self->shown_ = Shown::StatusNotifier;
}

// May run many times in one run, but only the first reason is logged.
void LinuxTray::use_x11(const std::string& why) {
  const bool tray = X11StatusIcon::tray_present();
  if (!announced_fallback_) {
    announced_fallback_ = true;
    if (tray) {
      log::info("{}", fmt::format("[TRAY] {}: using the X11 tray icon", why));
    } else {
      log::error("{}", fmt::format(
                           "[TRAY] WARNING: {} and no X11 tray: running without a tray icon", why));
    }
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    shown_ = Shown::Nothing;
    return;
  }
  // GtkStatusIcon docks as soon as an X11 tray appears, so it is shown even when none is there.
  if (!x11_) x11_ = std::make_unique<X11StatusIcon>(*spec_);
  x11_->set_visible(true);
  shown_ = Shown::X11;
}

}  // namespace tavrik::platform
