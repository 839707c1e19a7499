#pragma once
// Talking D-Bus from a test: private connections to the test session's bus, method calls and
// property reads that wait for their answer by running the default main context (so a peer served
// in this same thread answers meanwhile), and the wait itself.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace tavrik::testing {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ConnectionUnref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionUnref>;

// Runs the default main context until done() holds, checking it before every wait. Each wait ends
// on an event (a bus message, an X event, a child's exit), never on a timer: a test that waits for
// something that never comes is ended by ctest's time-out.
void iterate_until(const std::function<bool()>& done);

// A connection of its own to the session bus (DBUS_SESSION_BUS_ADDRESS), with its own unique
// name; nullptr when there is no session bus.
Connection connect_session_bus();

// Calls the method with `parameters` (a floating tuple or nullptr, consumed) and waits for the
// answer: the reply tuple, or the error's text.
Result<Variant, std::string> call_method(GDBusConnection* connection,
                                         const std::string& destination, const std::string& path,
                                         const std::string& interface, const std::string& method,
                                         GVariant* parameters);

// The value of one property, through org.freedesktop.DBus.Properties.Get.
Result<Variant, std::string> get_property(GDBusConnection* connection,
                                          const std::string& destination, const std::string& path,
                                          const std::string& interface, const std::string& name);

}  // namespace tavrik::testing
