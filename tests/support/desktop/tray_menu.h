#pragma once
// The tray item's menu as a desktop panel reads and clicks it, over the dbusmenu protocol.
#include <gio/gio.h>

#include <map>
#include <string>

#include "base/result.h"

namespace tavrik::testing {

// Labels of the menu's top-level items to their protocol ids; empty when the layout cannot be
// read.
std::map<std::string, gint32> menu_item_ids(GDBusConnection* bus, const std::string& service,
                                            const std::string& menu_path);

// Sends a "clicked" event to the item, as a panel does when the user picks it.
Result<void, std::string> click_menu_item(GDBusConnection* bus, const std::string& service,
                                          const std::string& menu_path, gint32 id);

}  // namespace tavrik::testing
