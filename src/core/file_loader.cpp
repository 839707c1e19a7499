/*
 * Reads a whole file into memory and moves an unusable one out of the way. A read ends in nullopt
 * when the path's status cannot be had, an error text when opening or reading fails, or the bytes,
 * which may be empty.
 */
#include "core/file_loader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/log.h"
#include "core/unique_fd.h"

namespace tavrik {

std::filesystem::path bad_file_path(const std::filesystem::path& path) {
  std::filesystem::path bad = path;
  // Appends to the file name itself, where /= would add a path component: a.json becomes
  // a.json.bad.
  bad += ".bad";
  return bad;
}

std::optional<std::expected<std::string, std::string>> read_existing_file(
    const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::system_category().message(errno));
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return content;
    if (got < 0) {
      // A signal came before any byte was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(std::system_category().message(errno));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

void set_aside_bad_file(const std::filesystem::path& path, std::string_view reason) {
  const std::filesystem::path bad = bad_file_path(path);
  std::error_code ec;
  // On POSIX this replaces an earlier .bad file, so just the latest is kept.
  std::filesystem::rename(path, bad, ec);
  std::string line =
      ec ? fmt::format("WARNING: {} is unreadable ({}) and could not be kept as {}: {}",
                       path.string(), reason, bad.string(), ec.message())
         : fmt::format("WARNING: {} is unreadable ({}); kept it as {}", path.string(), reason,
                       bad.string());
  log::error("{}", line);
}

}  // namespace tavrik
