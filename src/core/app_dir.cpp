/*
 * Finds the application's folder from the running executable, unless an override is set. The
 * override is shared by all threads, so it is read and written under override_mutex.
 */
#include "core/app_dir.h"

#include <mutex>
#include <system_error>

namespace tavrik {

namespace {
std::mutex override_mutex;
std::optional<std::filesystem::path> override_folder;
}  // namespace

std::filesystem::path app_dir_for(const std::filesystem::path& executable) {
  std::filesystem::path parent = executable.parent_path();
  // A bare file name such as "tavrik", or an empty path, has no parent.
  if (parent.empty()) return ".";
  return parent;
}

std::filesystem::path app_dir() {
  {
    std::lock_guard lock(override_mutex);
    // The copy is made while the lock is held, so a concurrent change cannot disturb it.
    if (override_folder) return *override_folder;
  }
  std::error_code ec;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return app_dir_for(executable);
}

void set_app_dir_override(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(override_mutex);
  override_folder = std::move(folder);
}

}  // namespace tavrik
