#include "account/update_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/shared_library.h"
#include "base/unique_fd.h"

namespace tavrik {

namespace fs = std::filesystem;

namespace {

// The package reader is loaded when an update is installed, not at start-up.
struct Libarchive {
  SharedLibrary library;
  decltype(archive_read_new)* read_new = nullptr;
  decltype(archive_read_free)* read_free = nullptr;
  decltype(archive_read_support_filter_all)* support_filter_all = nullptr;
  decltype(archive_read_support_format_tar)* support_format_tar = nullptr;
  decltype(archive_read_open_memory)* open_memory = nullptr;
  decltype(archive_read_next_header)* next_header = nullptr;
  decltype(archive_read_data_block)* data_block = nullptr;
  decltype(archive_error_string)* error_string = nullptr;
  decltype(archive_entry_pathname)* pathname = nullptr;
  decltype(archive_entry_hardlink)* hardlink = nullptr;
  decltype(archive_entry_mode)* mode = nullptr;
  decltype(archive_entry_filetype)* filetype = nullptr;
  decltype(archive_entry_symlink)* symlink = nullptr;
};

std::expected<Libarchive, std::string> load_libarchive() {
  auto library = SharedLibrary::open("libarchive.so.13");
  if (!library) return std::unexpected(library.error());
  Libarchive api{.library = *std::move(library)};
  SharedLibrary& l = api.library;
  l.bind(api.read_new, "archive_read_new");
  l.bind(api.read_free, "archive_read_free");
  l.bind(api.support_filter_all, "archive_read_support_filter_all");
  l.bind(api.support_format_tar, "archive_read_support_format_tar");
  l.bind(api.open_memory, "archive_read_open_memory");
  l.bind(api.next_header, "archive_read_next_header");
  l.bind(api.data_block, "archive_read_data_block");
  l.bind(api.error_string, "archive_error_string");
  l.bind(api.pathname, "archive_entry_pathname");
  l.bind(api.hardlink, "archive_entry_hardlink");
  l.bind(api.mode, "archive_entry_mode");
  l.bind(api.filetype, "archive_entry_filetype");
  l.bind(api.symlink, "archive_entry_symlink");
  if (auto complete = l.complete(); !complete) return std::unexpected(complete.error());
  return api;
}

const std::expected<Libarchive, std::string>& libarchive() {
  static const std::expected<Libarchive, std::string> loaded = load_libarchive();
  return loaded;
}

std::string system_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Splits an entry path into its components: no absolute path, no "..", no empty name.
std::expected<std::vector<std::string>, std::string> safe_components(std::string_view path) {
  std::vector<std::string> parts;
  if (path.starts_with('/')) return std::unexpected("absolute path in package");
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") return std::unexpected("path leaving the package");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = end + 1;
  }
  if (parts.empty()) return std::unexpected("empty path in package");
  return parts;
}

// A link target must stay inside the package: relative, and never climbing above its folder.
bool safe_link_target(std::string_view target, std::size_t depth) {
  if (target.empty() || target.starts_with('/')) return false;
  std::ptrdiff_t level = static_cast<std::ptrdiff_t>(depth);
  std::size_t at = 0;
  while (at <= target.size()) {
    std::size_t end = target.find('/', at);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view part = target.substr(at, end - at);
    if (part == "..") {
      if (--level < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++level;
    }
    at = end + 1;
  }
  return true;
}

std::expected<void, std::string> write_file(const Libarchive& api, archive* reader,
                                            const fs::path& path, mode_t mode) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
  if (!fd) return std::unexpected(system_error("cannot create " + path.string(), errno));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int rc = api.data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(std::string(api.error_string(reader)));
    if (::lseek(fd.get(), offset, SEEK_SET) < 0) {
      return std::unexpected(system_error("cannot write " + path.string(), errno));
    }
    const char* bytes = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t n = ::write(fd.get(), bytes, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error("cannot write " + path.string(), errno));
      }
      bytes += n;
      size -= static_cast<size_t>(n);
    }
  }
  // Sparse tails are holes after the last block: give the file its full size.
  if (::ftruncate(fd.get(), ::lseek(fd.get(), 0, SEEK_END)) != 0) {
    return std::unexpected(system_error("cannot write " + path.string(), errno));
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> extract_package(std::string_view bytes,
                                                                     const fs::path& staging) {
  const auto& loaded = libarchive();
  if (!loaded) return std::unexpected("cannot read the package: " + loaded.error());
  const Libarchive& api = *loaded;
  std::unique_ptr<archive, decltype(api.read_free)> reader(api.read_new(), api.read_free);
  if (!reader) return std::unexpected("cannot read the package");
  api.support_filter_all(reader.get());
  api.support_format_tar(reader.get());
  if (api.open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected("unreadable package: " + std::string(api.error_string(reader.get())));
  }
  std::vector<std::string> top_level;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = api.next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      return std::unexpected("unreadable package: " + std::string(api.error_string(reader.get())));
    }
    const char* name = api.pathname(entry);
    auto parts = safe_components(name == nullptr ? "" : name);
    if (!parts) return std::unexpected(parts.error());
    if (api.hardlink(entry) != nullptr) {
      return std::unexpected("hard link in package: " + std::string(name));
    }
    fs::path target = staging;
    for (const std::string& part : *parts) target /= part;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      return std::unexpected("cannot create " + target.parent_path().string() + ": " +
                             ec.message());
    // A parent must be a real folder of ours, never a link planted by an earlier entry.
    if (fs::is_symlink(target.parent_path()) && target.parent_path() != staging) {
      return std::unexpected("path through a link in package: " + std::string(name));
    }

    const mode_t mode = api.mode(entry);
    switch (api.filetype(entry)) {
      case AE_IFDIR:
        if (!fs::is_directory(target) && ::mkdir(target.c_str(), 0755) != 0) {
          return std::unexpected(system_error("cannot create " + target.string(), errno));
        }
        break;
      case AE_IFREG:
        if (auto written = write_file(api, reader.get(), target, mode); !written) {
          return std::unexpected(written.error());
        }
        break;
      case AE_IFLNK: {
        const char* link = api.symlink(entry);
        if (link == nullptr || !safe_link_target(link, parts->size() - 1)) {
          return std::unexpected("link leaving the package: " + std::string(name));
        }
        if (::symlink(link, target.c_str()) != 0) {
          return std::unexpected(system_error("cannot create " + target.string(), errno));
        }
        break;
      }
      default:
        return std::unexpected("unsupported entry in package: " + std::string(name));
    }
    if (std::find(top_level.begin(), top_level.end(), parts->front()) == top_level.end()) {
      top_level.push_back(parts->front());
    }
  }
  if (top_level.empty()) return std::unexpected("empty package");
  return top_level;
}

std::expected<void, std::string> swap_into(const fs::path& folder, const fs::path& staging,
                                           const std::vector<std::string>& names) {
  struct Moved {
    std::string name;
    bool exchanged;  // false: it was new, staging has nothing in its place
  };
  std::vector<Moved> moved;
  auto roll_back = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      const fs::path installed = folder / it->name;
      const fs::path kept = staging / it->name;
      if (it->exchanged) {
        (void)::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE);
      } else {
        (void)::rename(installed.c_str(), kept.c_str());
      }
    }
  };
  for (const std::string& name : names) {
    const fs::path source = staging / name;
    const fs::path target = folder / name;
    struct stat info {};
    const bool exists = ::lstat(target.c_str(), &info) == 0;
    int rc =
        exists ? ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE)
               : ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0) {
      const int error = errno;
      roll_back();
      return std::unexpected(system_error("cannot replace " + target.string(), error));
    }
    moved.push_back({name, exists});
  }
  return {};
}

}  // namespace tavrik
