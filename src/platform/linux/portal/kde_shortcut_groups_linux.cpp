/*
 * Lists KDE's shortcut groups over D-Bus, picks those whose names start with the application's
 * token prefix and are not to be kept, and asks KDE to clean them up one after another. The calls
 * are asynchronous, and their state travels from callback to callback as an owned heap object. A
 * failed listing or cleanup is passed over, so done still follows.
 */
#include "platform/linux/portal/kde_shortcut_groups_linux.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/log.h"
#include "platform/linux/common/gobject_ptr.h"

namespace tavrik::platform {

namespace {

constexpr const char* kService = "org.kde.kglobalaccel";
constexpr std::string_view kComponentPrefix = "/component/";
constexpr std::string_view kOurTokens = "token_tavrik";
constexpr int kCallTimeoutMs = 5000;

struct Cleanup {
  GDBusConnection* bus;
  std::vector<std::string> stale;  // group names, removed from the back
  std::function<void()> done;
};

// Ownership of the Cleanup passes to the pending call through release() and back in its callback,
// so done runs once, after the last group's reply.
void clean_next(std::unique_ptr<Cleanup> cleanup) {
  if (cleanup->stale.empty()) return cleanup->done();
  const std::string path = std::string(kComponentPrefix) + cleanup->stale.back();
  // Read out beforehand, because cleanup.release() below may be evaluated before the other
  // arguments and leave cleanup empty.
  GDBusConnection* bus = cleanup->bus;
  // cleanUp drops the group's shortcuts that no program holds now, and the group once empty.
  g_dbus_connection_call(
      bus, kService, path.c_str(), "org.kde.kglobalaccel.Component", "cleanUp", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Cleanup> cleanup(static_cast<Cleanup*>(data));
        GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        gboolean removed = FALSE;
        if (reply) g_variant_get(reply.get(), "(b)", &removed);
        if (removed) {
          log::info("Removed the shortcut group {} that an earlier version left",
                    cleanup->stale.back());
        }
        // Dropped whether or not KDE removed it; a group kept after a failed call would be tried
        // forever.
        cleanup->stale.pop_back();
        clean_next(std::move(cleanup));
      },
      cleanup.release());
}

}  // namespace

void remove_stale_kde_groups(GDBusConnection* bus, std::vector<std::string> kept,
                             std::function<void()> done) {
  if (!bus) return done();
  struct Listing {
    GDBusConnection* bus;
    std::vector<std::string> kept;
    std::function<void()> done;
  };
  g_dbus_connection_call(
      bus, kService, "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents", nullptr,
      G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Listing> listing(static_cast<Listing*>(data));
        GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        auto cleanup =
            std::make_unique<Cleanup>(Cleanup{listing->bus, {}, std::move(listing->done)});
        // With no reply the stale list stays empty, and clean_next calls done straight away.
        if (reply) {
          GVariantIter* iter = nullptr;
          g_variant_get(reply.get(), "(ao)", &iter);
          const char* path = nullptr;
          while (g_variant_iter_next(iter, "&o", &path)) {
            const std::string_view full = path;
            if (!full.starts_with(kComponentPrefix)) continue;
            // "/component/token_tavrik3" gives "token_tavrik3", which is stale unless listed in
            // kept. It is copied because path points into reply, which is freed when this callback
            // ends.
            const std::string name(full.substr(kComponentPrefix.size()));
            if (!name.starts_with(kOurTokens) ||
                std::ranges::find(listing->kept, name) != listing->kept.end())
              continue;
            cleanup->stale.push_back(name);
          }
          g_variant_iter_free(iter);
        }
        clean_next(std::move(cleanup));
      },
      new Listing{bus, std::move(kept), std::move(done)});
}

}  // namespace tavrik::platform
