#pragma once
// One D-Bus interface served at one object path on a connection, for as long as the object lives.
// Derived classes answer the calls and property reads; both run in the main context, on the main
// thread.
#include <gio/gio.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace tavrik::platform {

class DbusObject {
 public:
  virtual ~DbusObject();
  DbusObject(const DbusObject&) = delete;
  DbusObject& operator=(const DbusObject&) = delete;

  // Serves the interface at `path` until destroyed. Once.
  Result<void, std::string> export_on(GDBusConnection* connection, const char* path);

 protected:
  // `introspection_xml` describes a node holding the interface `interface_name`.
  DbusObject(const char* introspection_xml, const char* interface_name);

  // Must answer the invocation (or return an error on it).
  virtual void method_call(std::string_view method, GVariant* parameters,
                           GDBusMethodInvocation* invocation) = 0;
  // A floating value, or nullptr with `error` set.
  virtual GVariant* property(std::string_view name, GError** error) = 0;

 private:
  static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* property, GError** error,
                                   gpointer self);

  GDBusInterfaceInfo* interface_ = nullptr;
  GDBusConnection* connection_ = nullptr;  // a reference of ours while exported
  guint registration_ = 0;
};

}  // namespace tavrik::platform
