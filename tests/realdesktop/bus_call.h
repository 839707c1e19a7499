#pragma once
// Blocking D-Bus calls of the real-desktop checks, which run beside the desktop, not in its loop.
#include <gio/gio.h>

#include <string>

#include "base/result.h"

namespace tavrik::realdesktop {

// The error's text, freeing it.
std::string error_text(GError* error);

// Calls the method on `bus` (`parameters` floating or nullptr, consumed) and waits up to 5 s: the
// reply, which the caller unrefs, or `failure` followed by the error's text.
Result<GVariant*, std::string> bus_call(GDBusConnection* bus, const char* service,
                                        const std::string& path, const char* interface,
                                        const char* method, GVariant* parameters,
                                        const GVariantType* answer, const std::string& failure);

// The same on the session bus.
Result<GVariant*, std::string> session_bus_call(const char* service, const std::string& path,
                                                const char* interface, const char* method,
                                                GVariant* parameters, const GVariantType* answer,
                                                const std::string& failure);

}  // namespace tavrik::realdesktop
