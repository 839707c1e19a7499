#include "infra/file_loader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "base/log.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace tavrik {

std::filesystem::path bad_file_path(const std::filesystem::path& path) {
  std::filesystem::path bad = path;
  bad += ".bad";
  return bad;
}

std::optional<Result<std::string, std::string>> read_existing_file(
    const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;  // missing, or not to be looked at
  // Without O_NONBLOCK a pipe put in the file's place holds start-up until somebody writes to it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::system_category().message(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(std::system_category().message(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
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
      return std::unexpected(std::system_category().message(errno));
    }
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      return std::unexpected(too_large);
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

namespace {

// How many names set_aside_bad_file tries before it gives up keeping the file.
constexpr int kBadCopies = 100;

// "<path>.bad", then "<path>.bad.1", "<path>.bad.2", ...
std::filesystem::path bad_copy_path(const std::filesystem::path& path, int copy) {
  std::filesystem::path bad = bad_file_path(path);
  if (copy > 0) bad += "." + std::to_string(copy);
  return bad;
}

// Renames without replacing what is already there; the error number, or 0.
int rename_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that flag: a hard link refuses an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

void set_aside_bad_file(const std::filesystem::path& path, std::string_view reason) {
  std::filesystem::path bad = bad_copy_path(path, 0);
  int error = EEXIST;
  for (int copy = 0; copy < kBadCopies && error == EEXIST; ++copy) {
    bad = bad_copy_path(path, copy);
    error = rename_unless_taken(path, bad);
  }
  std::string line =
      error != 0
          ? fmt::format("WARNING: {} is unreadable ({}) and could not be kept as {}: {}",
                        path.string(), reason, bad.string(), std::system_category().message(error))
          : fmt::format("WARNING: {} is unreadable ({}); kept it as {}", path.string(), reason,
                        bad.string());
  log::error("{}", line);
}

}  // namespace tavrik
