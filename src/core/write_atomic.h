#pragma once
// Replace-by-rename file writer shared by the settings, the history and the token store.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrik {

// Replaces the file at `target` with `bytes`: writes them to temp_path_for(target), flushes that
// file to disk and renames it over the target, so a reader (or a crash) sees either the old or
// the new content, never a part or an empty file. Errors:
//   "Failed to write temp file {temp}: {system error}" (the target is untouched), or
//   "Failed to rename {temp} → {target}: {system error}" (the temporary file is left in place).
// Any thread; callers serialise writes to the same target.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::string_view bytes);

// The target with its last extension replaced by "tmp" (config.json -> config.tmp); a name
// without an extension gets ".tmp" added.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

}  // namespace tavrik
