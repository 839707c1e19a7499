#pragma once
// The desktop's permission to send keys for us (a portal's restore token), kept in the
// application folder so that the desktop asks the user once, not at every start. It is a
// permission: the file is the user's alone, like every file write_atomic makes.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "infra/async_runtime.h"
#include "infra/serial_queue.h"

namespace tavrik {

inline constexpr std::string_view kKeyPermissionFile = "key_permission";

// What an earlier run kept at `path`; empty when nothing (or nothing readable) is there.
std::string read_key_permission(const std::filesystem::path& path);

// Writes each new permission to `path` through `queue`, off the calling thread; a failed write is
// logged and the permission is simply asked for again at the next start.
std::function<void(std::string)> key_permission_keeper(SerialQueue& queue, AsyncRuntime& runtime,
                                                       std::filesystem::path path);

}  // namespace tavrik
