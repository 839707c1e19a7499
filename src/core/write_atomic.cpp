#include "core/write_atomic.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/unique_fd.h"

namespace tavrik {

namespace {

std::string system_error_text(int error) { return std::system_category().message(error); }

// Writes all bytes, fsyncs and closes; returns 0 or the errno of the first failure.
int write_and_sync(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return errno;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Without this the rename can reach the disk before the data, and a crash then leaves an
  // empty target where the old file used to be.
  if (::fsync(fd.get()) != 0) return errno;
  if (fd.close() != 0) return errno;
  return 0;
}

// Makes the rename itself durable; a failure here loses nothing the caller can act on.
void sync_folder(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp.replace_extension("tmp");
  return temp;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::string_view bytes) {
  const std::filesystem::path temp = temp_path_for(target);
  if (int error = write_and_sync(temp, bytes); error != 0) {
    return std::unexpected(
        fmt::format("Failed to write temp file {}: {}", temp.string(), system_error_text(error)));
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    return std::unexpected(fmt::format("Failed to rename {} → {}: {}", temp.string(),
                                       target.string(), system_error_text(errno)));
  }
  sync_folder(target);
  return {};
}

}  // namespace tavrik
