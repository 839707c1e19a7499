#pragma once
// Reading a file that somebody else may have replaced by anything: a folder, a pipe nobody writes
// to, a link into /dev. Only a regular file is read, and only up to a bound, without ever waiting.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace tavrik {

// The whole content of the file at `path` (links followed); nullopt when nothing is there (its
// metadata cannot be read: a link to nothing counts as nothing), an error text when it exists but
// cannot be read, is not a regular file (a pipe, a device, a folder: refused before it is opened,
// or opened without waiting for a writer when one is swapped in meanwhile) or holds more than
// `max_bytes`. Any thread.
std::optional<Result<std::string, std::string>> read_existing_file(
    const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tavrik
