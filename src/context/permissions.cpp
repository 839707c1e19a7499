/*
 * Builds the table of plugin commands that pages may call, and answers whether a given window and
 * page may run one. Both command lists are flattened into full command keys, each holding one or
 * more grant rows. A check succeeds as soon as one row matches both the page's origin and the
 * window's label; a plugin command without such a row is refused.
 */
#include "context/permissions.h"

#include <iterator>
#include <vector>

#include "base/result.h"
#include "context/security_policy.h"

namespace tavrik {
namespace {

// One module's commands, kept apart from the module name so that the full key is composed in a
// single place.
struct ModuleCommands {
  std::string_view module;
  std::vector<std::string_view> commands;
};

// clang-format off
// The default permission sets of the shell's core modules, which "core:default" names.
const ModuleCommands kCoreDefaults[] = {
    {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
              "basename", "is_absolute"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"window", {"get_all_windows", "scale_factor", "inner_position", "outer_position",
                "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized",
                "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable",
                "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
                "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
                "theme", "is_always_on_top", "internal_toggle_maximize"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size",
                 "internal_toggle_devtools"}},
    {"app", {"version", "name", "shell_version", "identifier", "bundle_type",
             "register_listener", "remove_listener"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"resources", {"close"}},
    {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
              "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
              "set_text", "is_enabled", "set_enabled", "set_accelerator",
              "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
              "set_checked", "set_icon"}},
    {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
              "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
              "set_show_menu_on_left_click"}},
};

// The permissions the capability names besides "core:default". The shell plugin's "allow-open"
// is deliberately left out: the page-side opener accepts plain http and other schemes, which would
// bypass the https-only rule of the application's own `open_url` command, and the page never uses
// it.
const ModuleCommands kExplicit[] = {
    {"event", {"emit", "listen"}},
    {"window", {"show", "hide", "set_focus", "set_size", "start_dragging"}},
    {"global-shortcut", {"register", "unregister"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
};
// clang-format on

constexpr std::string_view kWindows[] = {"history", "overlay", "settings"};

}  // namespace

PermissionTable build_permission_table() {
  PermissionTable::Granted table;
  // The same row is copied to every key, so each listed command is granted to the same three
  // windows. Adding a window label to the list therefore widens all commands at once.
  const CommandGrant row{{std::begin(kWindows), std::end(kWindows)}, {}, true};
  auto add = [&](const ModuleCommands& group) {
    for (std::string_view command : group.commands) {
      // The key must match what the page sends, character for character: module "event" and
      // command "listen" give the prefix followed by "event|listen".
      std::string key = std::string(kPluginCommandPrefix);
      key.append(group.module).append("|").append(command);
      // Appends rather than replaces. "listen" and "emit" of the event module appear in both
      // lists, so their keys hold two equal rows, which changes no answer because one match is
      // enough.
      table[key].push_back(row);
    }
  };
  for (const ModuleCommands& group : kCoreDefaults) add(group);
  for (const ModuleCommands& group : kExplicit) add(group);
  return PermissionTable(std::move(table));
}

bool is_app_origin(std::string_view page_url) {
  // The comparison is exact, so an origin written in other letter case does not count as the
  // application's. What follows decides the rest: "/index.html" or nothing is accepted.
  if (!page_url.starts_with(kAppOrigin)) return false;
  std::string_view rest = page_url.substr(kAppOrigin.size());
  // Anything but the end of the authority ("tavrik-app://localhost.evil", "...localhost:1") is
  // another origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Result<void, std::string> PermissionTable::check_access(std::string_view command_key,
                                                        std::string_view window_label,
                                                        std::string_view page_url) const {
  // The table covers plugin commands only. Any other key passes here without a look at the window
  // or the page, so a success for it says nothing about either.
  if (!command_key.starts_with(kPluginCommandPrefix)) return {};
  auto rows = granted_.find(command_key);
  if (rows != granted_.end()) {
    const bool from_app = is_app_origin(page_url);
    for (const CommandGrant& row : rows->second) {
      // A row limited to the application's own pages is skipped for a foreign page, but later rows
      // of the same command are still tried.
      if (row.local_origin && !from_app) continue;
      for (const std::string& window : row.windows) {
        // Labels are compared whole, with no patterns: "settings" does not admit "settings-2".
        if (window == window_label) return {};
      }
    }
  }
  // An unlisted command, a wrong window and a foreign page all end here with the same text, so the
  // message does not tell which condition failed.
  return std::unexpected("Command " + std::string(command_key) + " not allowed by ACL");
}

}  // namespace tavrik
