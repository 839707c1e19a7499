#pragma once
// Removing a folder with everything below it, however deep: what an update or a hostile package
// leaves in the application folder must never be beyond removal.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace tavrik {

// Removes `path` and, when it is a folder, everything below it. Links are removed, never followed.
// Holds two descriptors at most whatever the depth (std::filesystem::remove_all holds one per
// level and fails with "Too many open files" on a deep tree), and keeps no path longer than one
// name. Nothing there is success. Fails, leaving what is not yet removed, when an entry cannot be
// removed or the tree is moved about while it runs. Any thread; blocking.
Result<void, std::string> remove_tree(const std::filesystem::path& path);

}  // namespace tavrik
