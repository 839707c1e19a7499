#pragma once
// Installing a verified update package (a compressed tar archive of the application folder):
// extraction into a staging folder inside the application folder, then each top-level entry
// swapped into place with an atomic rename, rolled back when a swap fails.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik {

// Unpacks `archive` into the empty folder `staging`. Only files, folders and relative symbolic
// links that stay inside are accepted; absolute paths, "..", hard links and special files fail the
// whole package. Answers the top-level names, in archive order.
std::expected<std::vector<std::string>, std::string> extract_package(
    std::string_view archive, const std::filesystem::path& staging);

// Moves staging/<name> to folder/<name> for every name, replacing what is there. Each entry is
// exchanged atomically; on a failure the entries already moved are put back. What was replaced
// is left in `staging`.
std::expected<void, std::string> swap_into(const std::filesystem::path& folder,
                                           const std::filesystem::path& staging,
                                           const std::vector<std::string>& names);

}  // namespace tavrik
