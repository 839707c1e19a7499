#pragma once
// Reading the application's own JSON files at start: a missing file is normal, a broken one is set
// aside before anything can overwrite it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_read.h"
#include "base/result.h"

namespace tavrik {

// Where a broken file is kept: "<path>.bad" (config.json -> config.json.bad), or, when that name
// is taken by an earlier copy, the first free one of "<path>.bad.1", "<path>.bad.2", ...
std::filesystem::path bad_file_path(const std::filesystem::path& path);

// Renames the file at `path` to the first free name of those bad_file_path describes (an earlier
// copy is never replaced) and writes one "WARNING: " line with `reason` to standard error.
void set_aside_bad_file(const std::filesystem::path& path, std::string_view reason);

// Reads (at most `max_bytes`, as read_existing_file) and parses the file at `path`. Answers nullopt
// when nothing is there, or when it cannot be read or parsed; in the last two cases it is set aside
// first. The file itself is never written.
template <class Parse>
auto load_or_set_aside(const std::filesystem::path& path, std::size_t max_bytes, Parse&& parse)
    -> std::optional<typename decltype(parse(std::string_view{}))::value_type> {
  auto content = read_existing_file(path, max_bytes);
  if (!content) return std::nullopt;
  if (!*content) {
    set_aside_bad_file(path, content->error());
    return std::nullopt;
  }
  auto parsed = parse(std::string_view(**content));
  if (!parsed) {
    set_aside_bad_file(path, parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace tavrik
