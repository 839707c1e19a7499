#pragma once
// The test session's Secret Service (an unlocked gnome-keyring): whether one is there to write
// to, and keeping the real token entry of a developer's session as it was around a test.
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "account/token_store.h"
#include "platform/linux/common/gobject_ptr.h"
#include "platform/linux/system/credential_store_linux.h"

namespace tavrik::testing {

// Whether a Secret Service runs on the session bus with a default collection to write to.
// Asked over D-Bus directly with a time limit: libsecret itself would wait without one, and a
// service without a default collection answers a write with a prompt nobody can see.
inline bool secret_service_ready() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return false;
  GError* raw_error = nullptr;
  platform::GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  platform::GErrorPtr error(raw_error);
  if (!bus) return false;
  std::unique_ptr<GVariant, platform::ReleaseWith<&g_variant_unref>> reply(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                  "org.freedesktop.Secret.Service", "ReadAlias",
                                  g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return false;
  const char* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return std::string(path) != "/";
}

// Empties the application's token entry while it lives, and puts back what was there.
class ScopedTokenEntry {
 public:
  ScopedTokenEntry() {
    auto before = store_.read(kCredentialService, kCredentialAccount);
    if (before) before_ = *before;
    (void)store_.remove(kCredentialService, kCredentialAccount);
  }
  ~ScopedTokenEntry() {
    if (before_) {
      (void)store_.write(kCredentialService, kCredentialAccount, *before_);
    } else {
      (void)store_.remove(kCredentialService, kCredentialAccount);
    }
  }
  ScopedTokenEntry(const ScopedTokenEntry&) = delete;
  ScopedTokenEntry& operator=(const ScopedTokenEntry&) = delete;

  // The entry's secret now; nullopt when there is none.
  std::optional<std::string> read() {
    auto value = store_.read(kCredentialService, kCredentialAccount);
    return value ? *value : std::nullopt;
  }

 private:
  platform::LibsecretCredentialStore store_;
  std::optional<std::string> before_;
};

}  // namespace tavrik::testing
