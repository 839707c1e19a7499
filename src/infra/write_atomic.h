#pragma once
// Replace-by-rename file writer shared by the settings, the history and the token store.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavrik {

// Replaces the file at `target` with `bytes`: writes them to a new file of its own beside it
// (temp_path_for(target) plus a unique suffix, created with mode 0600, never through an existing
// file or link), flushes it to disk and renames it over the target, so a reader (or a crash)
// sees either the old or the new content, never a part or an empty file. The target ends up
// readable by the user alone. Concurrent writers each finish whole; the last rename wins.
// Errors (the temporary file is removed, the target untouched):
//   "Failed to write temp file {temp}: {system error}", or
//   "Failed to rename {temp} → {target}: {system error}".
// Any thread.
Result<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The start of the temporary file's name: the target with its last extension replaced by "tmp"
// (config.json -> config.tmp); a name without an extension gets ".tmp" added.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Removes the temporary files that writers of these targets left when they were killed midway:
// regular files named temp_path_for(target) plus write_atomic's suffix. For the start, before this
// process writes any of the targets; files of other names are never touched.
void remove_stale_temporaries(const std::vector<std::filesystem::path>& targets);

}  // namespace tavrik
