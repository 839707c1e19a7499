#include "platform/linux/instance/instance_place_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrik::platform {

namespace {

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A folder only this user can have made and entered: a real folder, theirs, mode 0700 or stricter.
bool is_private(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

// The folder that holds ours: this user's or the system's, and nobody else may make or rename
// names in it (a group may write only when it is the user's own, as with a umask of 002).
Result<void, std::string> check_sheltered(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(errno_text(folder));
  const bool others_write =
      (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getgid());
  if (!S_ISDIR(info.st_mode) || (info.st_uid != ::getuid() && info.st_uid != 0) || others_write) {
    return std::unexpected(folder + " can be changed by other users");
  }
  return {};
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// $XDG_RUNTIME_DIR, when it is what the session made it: absolute and this user's alone.
std::optional<InstancePlace> runtime_place() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return std::nullopt;
  UniqueFd folder(::open(runtime, O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!folder || ::fstat(folder.get(), &info) != 0 || !is_private(info)) return std::nullopt;
  return InstancePlace{std::move(folder), without_trailing_slashes(runtime), "tavrik-instance.sock",
                       "tavrik-instance.lock"};
}

std::string display_suffix() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0') display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return {};
  std::string suffix = "-";
  for (const char* c = display; *c != '\0' && suffix.size() < 48; ++c) {
    suffix += std::isalnum(static_cast<unsigned char>(*c)) != 0 || *c == '.' ? *c : '_';
  }
  return suffix;
}

// Without a usable runtime folder: "tavrik" in the user's cache folder, which no other user can
// make first (a name in the shared temporary folder or an abstract socket name could be taken by
// anyone). The display is part of the names, so that sessions on other displays, which have no
// runtime folder to tell them apart, each keep their own instance.
Result<InstancePlace, std::string> cache_place() {
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    cache = xdg;
  } else if (const std::string home = home_folder(); !home.empty()) {
    cache = home + "/.cache";
  } else {
    return std::unexpected("no home folder");
  }
  cache = without_trailing_slashes(std::move(cache));
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_text(cache));
  }
  TRY(check_sheltered(cache));
  const std::string path = cache + "/tavrik";
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(path));
  // Checked through the descriptor everything else goes through: a link there is refused.
  UniqueFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder || ::fstat(folder.get(), &info) != 0 || !is_private(info)) {
    return std::unexpected(path + " is not a private folder of this user");
  }
  const std::string name = "instance" + display_suffix();
  return InstancePlace{std::move(folder), path, name + ".sock", name + ".lock"};
}

bool fill(SocketAddress& address, const std::string& path) {
  if (path.size() >= sizeof address.addr.sun_path) return false;
  address.addr.sun_family = AF_UNIX;
  std::memcpy(address.addr.sun_path, path.c_str(), path.size() + 1);
  address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace

Result<InstancePlace, std::string> find_instance_place() {
  if (auto runtime = runtime_place()) return std::move(*runtime);
  return cache_place();
}

Result<SocketAddress, std::string> socket_address(const InstancePlace& place) {
  SocketAddress address;
  if (fill(address, place.socket_path())) return address;
  const std::string through_folder =
      "/proc/self/fd/" + std::to_string(place.folder.get()) + "/" + place.socket_name;
  if (fill(address, through_folder)) return address;
  return std::unexpected("the instance socket's name is too long: " + place.socket_path());
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

}  // namespace tavrik::platform
