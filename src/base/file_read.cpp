#include "base/file_read.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/result.h"
#include "base/unique_fd.h"

namespace tavrik {

namespace {

std::unexpected<std::string> system_error_text(int error) {
  return std::unexpected(std::system_category().message(error));
}

}  // namespace

std::optional<Result<std::string, std::string>> read_existing_file(
    const std::filesystem::path& path, std::size_t max_bytes) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;  // missing, or not to be looked at
  // Opening a device may act on it (a tape rewinds, a terminal becomes ours): refused unopened.
  const std::string not_regular = "not a regular file";
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular);
  // Without O_NONBLOCK a pipe swapped in since holds the reader until somebody writes to it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return system_error_text(errno);
  if (::fstat(fd.get(), &info) != 0) return system_error_text(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular);
  const std::string too_large = fmt::format("larger than {} bytes", max_bytes);
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::unexpected(too_large);
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return content;
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error_text(errno);
    }
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      return std::unexpected(too_large);
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace tavrik
