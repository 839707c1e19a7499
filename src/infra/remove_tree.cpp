/*
 * Deletes a file, link or whole folder tree by a depth-first walk in a loop, without recursion.
 * Each entry is first tried with a plain unlink, and a refusal that may mean a folder makes the
 * walk open it and go down. One stream is read at a time, and the stack of levels holds what is
 * needed to return through ".." and remove the emptied folder by name. The top itself goes last,
 * through its parent's descriptor.
 */
#include "infra/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace tavrik {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// Device and inode are compared together, because inode numbers repeat across file systems.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

// A folder entered below the top: its name in its parent and who that parent is, so that the way
// back up through ".." can be checked.
struct Level {
  std::string name;
  FolderId parent;
};

std::string failure(const std::filesystem::path& path, std::string_view what, int error) {
  return "cannot remove " + path.string() + ": " + std::string(what) + ": " +
         std::system_category().message(error);
}

std::string moved(const std::filesystem::path& path) {
  return "cannot remove " + path.string() + ": it was moved while being removed";
}

Result<FolderId, int> id_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  return FolderId{info.st_dev, info.st_ino};
}

// A folder's stream, which owns `fd`.
Result<DirStream, int> stream_of(UniqueFd fd) {
  // On success the stream owns the descriptor and closedir closes it; on failure fdopendir leaves
  // it open, so it is closed by hand, after errno is saved from being overwritten.
  const int raw = fd.release();
  DIR* dir = ::fdopendir(raw);
  if (dir == nullptr) {
    const int error = errno;
    ::close(raw);
    return std::unexpected(error);
  }
  return DirStream(dir);
}

bool is_dot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// unlinkat of a folder without AT_REMOVEDIR: EISDIR on Linux, EPERM where POSIX allows it.
bool is_folder_refusal(int error) { return error == EISDIR || error == EPERM; }

}  // namespace

Result<void, std::string> remove_tree(const std::filesystem::path& path) {
  std::filesystem::path parent_path = path.parent_path();
  if (parent_path.empty()) parent_path = ".";
  const std::string top_name = path.filename().string();
  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) {
    // Without a parent folder the path cannot exist either, which counts as removed.
    if (errno == ENOENT) return {};
    return std::unexpected(failure(path, "cannot open its folder", errno));
  }
  if (::unlinkat(parent.get(), top_name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (!is_folder_refusal(errno)) return std::unexpected(failure(path, "unlink", errno));

  // O_NOFOLLOW makes the open fail if a link has taken the folder's name since the unlink was
  // refused.
  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd top(::openat(parent.get(), top_name.c_str(), kFolderFlags));
  if (!top) return std::unexpected(failure(path, "open", errno));
  auto opened = stream_of(std::move(top));
  if (!opened) return std::unexpected(failure(path, "open", opened.error()));
  DirStream current = *std::move(opened);

  std::vector<Level> below;
  // Some file systems skip entries when a folder changes while it is read: a pass that removed
  // something is followed by another, until one finds the folder empty.
  bool removed_in_pass = false;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(current.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(failure(path, "read", errno));
      // With files a and b, the first pass unlinks both and rewinds; the second meets only the dot
      // entries and lets the walk go up.
      if (removed_in_pass) {
        ::rewinddir(current.get());
        removed_in_pass = false;
        continue;
      }
      if (below.empty()) break;
      // Empty: back up one level, then remove it from there.
      UniqueFd up(::openat(::dirfd(current.get()), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!up) return std::unexpected(failure(path, "open ..", errno));
      auto up_id = id_of(up.get());
      if (!up_id) return std::unexpected(failure(path, "stat ..", up_id.error()));
      const Level level = std::move(below.back());
      below.pop_back();
      // This must come before the unlinkat: in a folder moved elsewhere, ".." is a different
      // parent, where the same name could belong to something unrelated.
      if (*up_id != level.parent) {
        return std::unexpected(moved(path));
      }
      if (::unlinkat(up.get(), level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return std::unexpected(failure(path, "rmdir", errno));
      }
      auto stream = stream_of(std::move(up));
      if (!stream) return std::unexpected(failure(path, "open", stream.error()));
      current = *std::move(stream);
      // Removing the child changed this folder, so it needs another pass before it counts as
      // empty.
      removed_in_pass = true;
      continue;
    }
    if (is_dot(entry->d_name)) continue;
    const int folder = ::dirfd(current.get());
    if (::unlinkat(folder, entry->d_name, 0) == 0 || errno == ENOENT) {
      removed_in_pass = true;
      continue;
    }
    if (!is_folder_refusal(errno)) return std::unexpected(failure(path, "unlink", errno));
    auto here = id_of(folder);
    if (!here) return std::unexpected(failure(path, "stat", here.error()));
    // EPERM can also come from a file that may not be deleted; O_DIRECTORY then makes this open
    // fail, and the walk ends with that error.
    UniqueFd down(::openat(folder, entry->d_name, kFolderFlags));
    if (!down) {
      if (errno == ENOENT) continue;
      return std::unexpected(failure(path, "open", errno));
    }
    // The name is copied and the parent's identity taken before `current` is replaced, since
    // closing the old stream invalidates `entry`.
    below.push_back({entry->d_name, *here});
    auto stream = stream_of(std::move(down));
    if (!stream) return std::unexpected(failure(path, "open", stream.error()));
    current = *std::move(stream);
    removed_in_pass = false;
  }
  current.reset();
  if (::unlinkat(parent.get(), top_name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return std::unexpected(failure(path, "rmdir", errno));
  }
  return {};
}

}  // namespace tavrik
