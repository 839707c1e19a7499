#include "infra/write_atomic.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"

namespace tavrik {

namespace {

// mkostemp's suffix: six letters or digits.
bool is_temp_suffix(std::string_view suffix) {
  return suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

std::string system_error_text(int error) { return std::system_category().message(error); }

// Writes all bytes, fsyncs and closes; returns 0 or the errno of the first failure.
int write_and_sync(UniqueFd fd, std::string_view bytes) {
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

void remove_stale_temporaries(const std::vector<std::filesystem::path>& targets) {
  for (const std::filesystem::path& target : targets) {
    const std::string prefix = temp_path_for(target).filename().string() + ".";
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::vector<std::filesystem::path> stale;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code type_error;
      if (name.starts_with(prefix) &&
          is_temp_suffix(std::string_view(name).substr(prefix.size())) &&
          it->is_regular_file(type_error) && !it->is_symlink(type_error)) {
        stale.push_back(it->path());
      }
    }
    for (const std::filesystem::path& path : stale) ::unlink(path.c_str());
  }
}

Result<void, std::string> write_atomic(const std::filesystem::path& target,
                                       std::string_view bytes) {
  // A name of its own for every write, created anew (never an existing file or a link planted
  // there), so two writers cannot mix their bytes and nobody can redirect the write.
  const std::string pattern = temp_path_for(target).string() + ".XXXXXX";
  std::string temp = pattern;
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    return std::unexpected(
        fmt::format("Failed to write temp file {}: {}", pattern, system_error_text(errno)));
  }
  if (int error = write_and_sync(std::move(fd), bytes); error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(
        fmt::format("Failed to write temp file {}: {}", temp, system_error_text(error)));
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("Failed to rename {} → {}: {}", temp, target.string(),
                                       system_error_text(error)));
  }
  sync_folder(target);
  return {};
}

}  // namespace tavrik
