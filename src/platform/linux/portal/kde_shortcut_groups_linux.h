#pragma once
// Shortcut groups that earlier versions left in KDE's shortcut settings. Bound without an
// application id, each portal session got a group of its own, named after the session's handle
// token ("token_tavrik3"); such a group keeps its keys, unused, and KDE gives a key to one group
// only, so the group the application binds now would get none.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::platform {

// The group KDE makes for a session of a program that has no application id.
inline std::string kde_group_of_token(std::string_view token) {
  return "token_" + std::string(token);
}

// Main thread. Removes, through KDE's shortcut service (kglobalaccel), the unused shortcuts of
// every group named token_tavrik… except `kept`, then calls `done` (on the main thread). Without
// KDE's service, only `done` runs.
void remove_stale_kde_groups(GDBusConnection* bus, std::vector<std::string> kept,
                             std::function<void()> done);

}  // namespace tavrik::platform
