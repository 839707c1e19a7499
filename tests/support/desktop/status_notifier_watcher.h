#pragma once
// A StatusNotifierWatcher of our own, as a desktop panel runs it: it owns
// org.kde.StatusNotifierWatcher on a connection of its own to the test session's bus, answers as
// a watcher with a host does, and records the items that register. Served in the default main
// context: the test runs it (iterate_until) while it waits.
#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "support/desktop/bus_calls.h"

namespace tavrik::testing {

class StatusNotifierWatcher {
 public:
  struct Item {
    std::string sender;    // the unique name that registered
    std::string bus_name;  // where the item is served
    std::string path;      // its object path
    long pid = -1;         // the sender's process once the bus daemon told (0: it could not)
  };

  // Connects and asks for the name; iterate until owns_name() (or lost_name()).
  StatusNotifierWatcher();
  // Gives the name up and disconnects: to the items, the watcher vanishes.
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  bool owns_name() const { return owned_; }
  bool lost_name() const { return lost_; }
  const std::vector<Item>& items() const { return items_; }
  GDBusConnection* connection() const { return connection_.get(); }

  // From now on registrations are refused with this error text (nullopt: accepted again).
  void refuse_with(std::optional<std::string> error) { refusal_ = std::move(error); }

 private:
  static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static void on_pid(GObject* source, GAsyncResult* result, gpointer call);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* property, GError** error,
                                   gpointer self);

  Connection connection_;
  guint registration_ = 0;
  guint owner_id_ = 0;
  bool owned_ = false;
  bool lost_ = false;
  std::optional<std::string> refusal_;
  std::vector<Item> items_;
  GCancellable* cancellable_ = g_cancellable_new();
};

}  // namespace tavrik::testing
