#include "infra/file_loader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/log.h"

namespace tavrik {

std::filesystem::path bad_file_path(const std::filesystem::path& path) {
  std::filesystem::path bad = path;
  bad += ".bad";
  return bad;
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
