#pragma once
// The grants that guard the shell's own page commands ("plugin:<module>|<command>"). The
// application's own commands carry no "plugin:" prefix and are never checked here. The table is
// built once with the application context and read-only afterwards.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavrik {

// One resolved grant: the calling window's label must equal one of `windows` and the calling page
// must have been served by the application itself.
struct CommandGrant {
  std::vector<std::string> windows;   // labels, matched exactly
  std::vector<std::string> webviews;  // none
  bool local_origin = true;           // only pages from the embedded assets
};

class PermissionTable {
 public:
  // Rows per command key ("plugin:event|listen"), keys in byte order.
  using Granted = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

  explicit PermissionTable(Granted granted) : granted_(std::move(granted)) {}

  // Success, or "Command <key> not allowed by ACL". `page_url` is the address of the calling page;
  // only pages of the application's own origin are admitted. Names without "plugin:" succeed.
  Result<void, std::string> check_access(std::string_view command_key,
                                         std::string_view window_label,
                                         std::string_view page_url) const;

  const Granted& granted() const { return granted_; }

 private:
  Granted granted_;
};

// The application's one capability, resolved: the default sets of the shell's core modules, the
// event, window and global-shortcut commands named below, and the updater's default set, for the
// windows "history", "overlay" and "settings".
PermissionTable build_permission_table();

// True when `page_url` lies on the application's own origin (scheme and host exactly).
bool is_app_origin(std::string_view page_url);

inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

}  // namespace tavrik
