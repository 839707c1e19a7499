#pragma once
// The folder that holds every file of the application (settings, history, caches, the voice
// model): the folder of the running executable.
#include <filesystem>
#include <optional>

namespace tavrik {

// The parent folder of the running executable, or "." when the executable's path cannot be
// obtained or has no parent. Any thread; never fails and prints nothing.
std::filesystem::path app_dir();

// The rule behind app_dir(), for a given executable path (empty when it could not be obtained).
std::filesystem::path app_dir_for(const std::filesystem::path& executable);

// Makes app_dir() answer `folder` for the whole process until it is called again with
// std::nullopt. Only tests and tools set it (the application never does), so that they can run
// against a temporary folder without touching the executable's own. Any thread.
void set_app_dir_override(std::optional<std::filesystem::path> folder);

}  // namespace tavrik
