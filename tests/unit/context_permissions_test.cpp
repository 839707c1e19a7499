// The grants that guard the shell's page commands.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "context/permissions.h"

namespace tavrik {
namespace {

// Serves every row of AccessCheckCases that isn't about the origin, so there the answer turns on
// the key and the label alone.
constexpr char kPage[] = "tavrik-app://localhost/index.html";

// Tallies the whole table by module, so a grant added to or dropped from the built table shows up
// as a changed count under that module's name. Only counts are compared here: swapping one command
// for another within a module would pass.
TEST(ContextPermissions, ResolvedTableHasTheGrantedKeysPerModule) {
  PermissionTable table = build_permission_table();
  std::map<std::string, int> per_module;
  int rows = 0;
  for (const auto& [key, grants] : table.granted()) {
    // An assertion rather than an expectation, because the next line cuts the key at a fixed
    // offset and would throw on one shorter than the prefix.
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The prefix is 7 characters long. In "plugin:event|listen" the bar is at index 12, so 12 - 7
    // = 5 characters are taken, giving "event".
    per_module[key.substr(7, key.find('|') - 7)]++;
    rows += static_cast<int>(grants.size());
    for (const CommandGrant& grant : grants) {
      // Compared as a vector, so the order of the labels counts as well as the set.
      EXPECT_EQ(grant.windows, (std::vector<std::string>{"history", "overlay", "settings"}));
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_TRUE(grant.local_origin);
    }
  }
  // The shell plugin's opener is not granted (see permissions.cpp), so no "shell" module.
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 7},
                                                    {"event", 4},
                                                    {"global-shortcut", 2},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 11},
                                                    {"updater", 4},
                                                    {"webview", 4},
                                                    {"window", 31}}));
  // The sum of the per-module counts above; change them together.
  EXPECT_EQ(table.granted().size(), 99u);
  // Grants, not keys: 97 keys with one grant and two with two give 97 + 4 = 101.
  EXPECT_EQ(rows, 101);
}

TEST(ContextPermissions, OnlyEventEmitAndListenHaveTwoRows) {
  PermissionTable table = build_permission_table();
  std::vector<std::string> doubled;
  for (const auto& [key, grants] : table.granted()) {
    // Also catches a key whose list of grants is empty, not just one with several.
    if (grants.size() != 1) doubled.push_back(key);
  }
  // The comparison depends on order, so it also expects the table to yield emit before listen.
  EXPECT_EQ(doubled, (std::vector<std::string>{"plugin:event|emit", "plugin:event|listen"}));
}

TEST(ContextPermissions, AccessCheckCases) {
  PermissionTable table = build_permission_table();
  struct Case {
    const char* key;
    const char* label;
    const char* url;
    bool allowed;
  } cases[] = {
      // What the page uses, from either window.
      {"plugin:event|listen", "overlay", kPage, true},
      {"plugin:event|listen", "settings", kPage, true},
      {"plugin:event|unlisten", "settings", kPage, true},
      {"plugin:event|emit", "settings", kPage, true},
      {"plugin:window|start_dragging", "overlay", kPage, true},
      {"plugin:window|set_focus", "settings", kPage, true},
      {"plugin:updater|check", "settings", kPage, true},
      // Granted neither by default sets nor explicitly.
      {"plugin:window|close", "settings", kPage, false},
      {"plugin:window|set_position", "overlay", kPage, false},
      {"plugin:window|create", "overlay", kPage, false},
      {"plugin:shell|execute", "settings", kPage, false},
      {"plugin:shell|open", "settings", kPage, false},
      {"plugin:deep-link|get_current", "settings", kPage, false},
      {"plugin:deep-link|register", "settings", kPage, false},
      {"plugin:global-shortcut|unregister_all", "settings", kPage, false},
      {"plugin:app|app_hide", "settings", kPage, false},
      {"plugin:nothing|at_all", "settings", kPage, false},
      {"plugin:Event|listen", "settings", kPage, false},
      // Window labels match exactly; "history" is granted although no window bears it.
      {"plugin:event|listen", "history", kPage, true},
      {"plugin:event|listen", "Settings", kPage, false},
      {"plugin:event|listen", "other", kPage, false},
      {"plugin:event|listen", "", kPage, false},
      // Only pages of the application's own origin.
      {"plugin:event|listen", "settings", "tavrik-app://localhost", true},
      {"plugin:event|listen", "settings", "tavrik-app://localhost/?x#y", true},
      {"plugin:event|listen", "settings", "https://evil.example/index.html", false},
      {"plugin:event|listen", "settings", "http://127.0.0.1:1420/", false},
      {"plugin:event|listen", "settings", "tavrik-app://localhost.evil/index.html", false},
      {"plugin:event|listen", "settings", "tavrik-app://localhost:8080/index.html", false},
      {"plugin:event|listen", "settings", "tavrik-app://localhost@evil/index.html", false},
      {"plugin:event|listen", "settings", "tavrik://auth/callback", false},
      {"plugin:event|listen", "settings", "", false},
      // The application's own commands are not governed by the table.
      {"get_settings", "overlay", kPage, true},
      {"save_settings", "history", kPage, true},
  };
  for (const Case& c : cases) {
    // All rows share the expectations below, so the trace is what tells which one failed.
    SCOPED_TRACE(std::string(c.key) + " / " + c.label + " / " + c.url);
    auto result = table.check_access(c.key, c.label, c.url);
    EXPECT_EQ(result.has_value(), c.allowed);
    // error() may be read only when there is no value. A row let through by mistake has already
    // failed the expectation above and is skipped here.
    if (!c.allowed && !result) {
      // The text names just the command: a wrong window or origin gives the same message as a key
      // that was never granted.
      EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

}  // namespace
}  // namespace tavrik
