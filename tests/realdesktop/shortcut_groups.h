#pragma once
// The shortcut groups (components) KDE's global shortcut service holds, and the keys bound in one.
#include <string>
#include <vector>

#include "base/result.h"

namespace tavrik::realdesktop {

// Every group's name, as the service's object paths give it (/component/<name>).
Result<std::vector<std::string>, std::string> shortcut_groups();

// The active keys of each shortcut in one group, as the service describes them ("F9").
Result<std::vector<std::string>, std::string> group_keys(const std::string& group);

// What a program that held `key` (a Qt key code) in `group` under the name `shortcut` leaves when
// it ends: the shortcut stored with its key, inactive.
Result<void, std::string> leave_inactive_shortcut(const std::string& group,
                                                  const std::string& shortcut, int key);

}  // namespace tavrik::realdesktop
