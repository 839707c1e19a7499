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
#include <optional>
#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "base/result.h"
#include "base/shared_library.h"
#include "base/unique_fd.h"
#include "infra/file_loader.h"
#include "infra/remove_tree.h"
#include "infra/write_atomic.h"

namespace tavrik {

namespace fs = std::filesystem;

namespace {

// The journal names a few dozen entries.
constexpr std::size_t kMaxJournalBytes = 1024 * 1024;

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
  decltype(archive_entry_size_is_set)* size_is_set = nullptr;
  decltype(archive_entry_size)* size = nullptr;
};

Result<Libarchive, std::string> load_libarchive() {
  Libarchive api{.library = TRY(SharedLibrary::open("libarchive.so.13"))};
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
  l.bind(api.size_is_set, "archive_entry_size_is_set");
  l.bind(api.size, "archive_entry_size");
  if (auto complete = l.complete(); !complete) return std::unexpected(complete.error());
  return api;
}

const Result<Libarchive, std::string>& libarchive() {
  static const Result<Libarchive, std::string> loaded = load_libarchive();
  return loaded;
}

std::string system_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// libarchive leaves the message empty for some broken input (a truncated gzip header).
std::string archive_error_text(const Libarchive& api, archive* reader) {
  const char* text = api.error_string(reader);
  return text != nullptr ? std::string(text) : std::string("not a package");
}

// An entry's path as error texts show it: a hostile one can be hundreds of kilobytes long.
std::string shown(std::string_view path) {
  constexpr std::size_t kShown = 200;
  if (path.size() <= kShown) return std::string(path);
  return std::string(path.substr(0, kShown)) + "…";
}

// Splits an entry path into its components: no absolute path, no "..", no empty name, no more
// than `max_depth` names.
Result<std::vector<std::string>, std::string> safe_components(std::string_view path,
                                                              std::size_t max_depth) {
  std::vector<std::string> parts;
  if (path.starts_with('/')) return std::unexpected("absolute path in package");
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") return std::unexpected("path leaving the package");
    if (!part.empty() && part != ".") {
      if (parts.size() == max_depth) {
        return std::unexpected("package path deeper than " + std::to_string(max_depth) +
                               " names: " + shown(path));
      }
      parts.emplace_back(part);
    }
    at = end + 1;
  }
  if (parts.empty()) return std::unexpected("empty path in package");
  return parts;
}

// A link target must stay inside the package: relative, climbing only at its start and never above
// the package. A ".." after a name could climb out of wherever an earlier link of the package
// leads, so it is refused; a leading one climbs through the link's own folders, which are real.
bool safe_link_target(std::string_view target, std::size_t depth) {
  if (target.empty() || target.starts_with('/')) return false;
  std::size_t climbs = 0;
  bool descended = false;
  std::size_t at = 0;
  while (at <= target.size()) {
    std::size_t end = target.find('/', at);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view part = target.substr(at, end - at);
    if (part == "..") {
      if (descended || ++climbs > depth) return false;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    at = end + 1;
  }
  return true;
}

std::string too_large(const PackageLimits& limits) {
  return "package larger than " + std::to_string(limits.max_unpacked_bytes) +
         " bytes once unpacked";
}

std::string too_many(const PackageLimits& limits) {
  return "package holds more than " + std::to_string(limits.max_entries) + " entries";
}

// The folder that holds the entry at `parts`, opened beneath `root` one real folder at a time:
// missing folders are made, each counted in `entries`, and a link on the way is refused rather
// than followed.
Result<UniqueFd, std::string> open_parent(int root, const std::vector<std::string>& parts,
                                          std::string_view name, std::size_t& entries,
                                          const PackageLimits& limits) {
  UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!folder) return std::unexpected(system_error("cannot open the staging folder", errno));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(::openat(folder.get(), part, kFlags));
    if (!next && errno == ENOENT) {
      if (++entries > limits.max_entries) return std::unexpected(too_many(limits));
      if (::mkdirat(folder.get(), part, 0755) != 0 && errno != EEXIST) {
        return std::unexpected(system_error("cannot create " + shown(parts[i]), errno));
      }
      next = UniqueFd(::openat(folder.get(), part, kFlags));
    }
    if (!next) {
      if (errno == ELOOP || errno == ENOTDIR) {
        return std::unexpected("path through a link in package: " + shown(name));
      }
      return std::unexpected(system_error("cannot open " + shown(parts[i]), errno));
    }
    folder = std::move(next);
  }
  return folder;
}

// Writes the entry's data, never past `budget` bytes of file (holes included), and gives the file
// the entry's size when it has one.
Result<std::uint64_t, std::string> write_file(const Libarchive& api, archive* reader, int folder,
                                              const std::string& name, mode_t mode,
                                              std::optional<std::uint64_t> entry_size,
                                              std::uint64_t budget,
                                              const std::string& too_large_text) {
  UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode & 0777));
  if (!fd) return std::unexpected(system_error("cannot create " + shown(name), errno));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int rc = api.data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(archive_error_text(api, reader));
    if (offset < 0 || static_cast<std::uint64_t>(offset) + size > budget) {
      return std::unexpected(too_large_text);
    }
    if (::lseek(fd.get(), offset, SEEK_SET) < 0) {
      return std::unexpected(system_error("cannot write " + shown(name), errno));
    }
    const char* bytes = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t n = ::write(fd.get(), bytes, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error("cannot write " + shown(name), errno));
      }
      bytes += n;
      size -= static_cast<size_t>(n);
    }
  }
  // A sparse file's tail hole comes as no block at all: only the entry's size says it is there.
  off_t length = ::lseek(fd.get(), 0, SEEK_END);
  if (length >= 0 && entry_size) length = static_cast<off_t>(*entry_size);
  if (length < 0 || ::ftruncate(fd.get(), length) != 0) {
    return std::unexpected(system_error("cannot write " + shown(name), errno));
  }
  return static_cast<std::uint64_t>(length);
}

}  // namespace

Result<std::vector<std::string>, std::string> extract_package(std::string_view bytes,
                                                              const fs::path& staging,
                                                              const PackageLimits& limits) {
  const auto& loaded = libarchive();
  if (!loaded) return std::unexpected("cannot read the package: " + loaded.error());
  const Libarchive& api = *loaded;
  std::unique_ptr<archive, decltype(api.read_free)> reader(api.read_new(), api.read_free);
  if (!reader) return std::unexpected("cannot read the package");
  api.support_filter_all(reader.get());
  api.support_format_tar(reader.get());
  if (api.open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected("unreadable package: " + archive_error_text(api, reader.get()));
  }
  UniqueFd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected(system_error("cannot open " + staging.string(), errno));
  std::vector<std::string> top_level;
  std::size_t entries = 0;
  std::uint64_t unpacked = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = api.next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      return std::unexpected("unreadable package: " + archive_error_text(api, reader.get()));
    }
    if (++entries > limits.max_entries) return std::unexpected(too_many(limits));
    const char* path = api.pathname(entry);
    const std::string_view name = path == nullptr ? "" : path;
    const std::vector<std::string> parts = TRY(safe_components(name, limits.max_depth));
    if (api.hardlink(entry) != nullptr) {
      return std::unexpected("hard link in package: " + shown(name));
    }
    const UniqueFd folder = TRY(open_parent(root.get(), parts, name, entries, limits));
    const std::string& leaf = parts.back();

    const mode_t mode = api.mode(entry);
    switch (api.filetype(entry)) {
      case AE_IFDIR: {
        struct stat info {};
        if (::mkdirat(folder.get(), leaf.c_str(), 0755) != 0 &&
            !(errno == EEXIST &&
              ::fstatat(folder.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISDIR(info.st_mode))) {
          return std::unexpected(system_error("cannot create " + shown(name), errno));
        }
        break;
      }
      case AE_IFREG: {
        const std::uint64_t budget = limits.max_unpacked_bytes - unpacked;
        std::optional<std::uint64_t> size;
        if (api.size_is_set(entry)) {
          if (api.size(entry) < 0) return std::unexpected("unreadable package: negative size");
          size = static_cast<std::uint64_t>(api.size(entry));
          if (*size > budget) return std::unexpected(too_large(limits));
        }
        unpacked += TRY(write_file(api, reader.get(), folder.get(), leaf, mode, size, budget,
                                   too_large(limits)));
        break;
      }
      case AE_IFLNK: {
        const char* link = api.symlink(entry);
        if (link == nullptr || !safe_link_target(link, parts.size() - 1)) {
          return std::unexpected("link leaving the package: " + shown(name));
        }
        if (::symlinkat(link, folder.get(), leaf.c_str()) != 0) {
          return std::unexpected(system_error("cannot create " + shown(name), errno));
        }
        break;
      }
      default:
        return std::unexpected("unsupported entry in package: " + shown(name));
    }
    if (std::find(top_level.begin(), top_level.end(), parts.front()) == top_level.end()) {
      top_level.push_back(parts.front());
    }
  }
  if (top_level.empty()) return std::unexpected("empty package");
  return top_level;
}

namespace {

// One entry of a swap: its name, whether it replaces something, and the identity of the new entry,
// which tells after a kill whether the exchange happened.
struct JournalEntry {
  std::string name;
  bool replaces = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct Journal {
  std::string staging;  // a name in the application folder
  std::vector<JournalEntry> entries;
};

// kUpdateJournalName for the calls that take a C string.
constexpr const char* kJournalName = ".update-swap";
static_assert(std::string_view(kJournalName) == kUpdateJournalName);

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string serialize_journal(const Journal& journal) {
  Json entries = Json::array();
  for (const JournalEntry& e : journal.entries) {
    entries.push_back(
        Json{{"name", e.name}, {"replaces", e.replaces}, {"device", e.device}, {"inode", e.inode}});
  }
  return Json{{"staging", journal.staging}, {"entries", std::move(entries)}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
}

Result<Journal, std::string> parse_journal(std::string_view text) {
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("staging") || !json["staging"].is_string() ||
      !json.contains("entries") || !json["entries"].is_array()) {
    return std::unexpected("unreadable journal");
  }
  Journal journal{json["staging"].get<std::string>(), {}};
  if (!is_plain_name(journal.staging) || !journal.staging.starts_with(kUpdateStagingPrefix)) {
    return std::unexpected("unreadable journal");
  }
  for (const Json& e : json["entries"]) {
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string() ||
        !e.contains("replaces") || !e["replaces"].is_boolean() || !e.contains("device") ||
        !e["device"].is_number_unsigned() || !e.contains("inode") ||
        !e["inode"].is_number_unsigned()) {
      return std::unexpected("unreadable journal");
    }
    JournalEntry entry{e["name"].get<std::string>(), e["replaces"].get<bool>(),
                       e["device"].get<std::uint64_t>(), e["inode"].get<std::uint64_t>()};
    if (!is_plain_name(entry.name)) return std::unexpected("unreadable journal");
    journal.entries.push_back(std::move(entry));
  }
  return journal;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The application folder, which may itself be reached through a link (an installed copy's path).
Result<UniqueFd, std::string> open_app_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), kFolderFlags));
  if (!fd) return std::unexpected(system_error("cannot open " + folder.string(), errno));
  return fd;
}

// A staging folder: a real folder of the application folder, never a link to one elsewhere, which
// would move the application's files out of it or others' files into it.
Result<UniqueFd, std::string> open_staging(int app, const fs::path& folder,
                                           const std::string& name) {
  UniqueFd fd(::openat(app, name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (!fd) {
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) {
      return std::unexpected((folder / name).string() + " is not a folder of its own");
    }
    return std::unexpected(system_error("cannot open " + (folder / name).string(), error));
  }
  return fd;
}

void sync_folder(int fd) { ::fsync(fd); }

bool exists_at(int folder, const std::string& name, struct stat& info) {
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Puts back, last first, every entry of the journal that is in place; the journal goes once all
// are back. Running it again after a kill midway finishes the work.
Result<void, std::string> undo_swap(int app, int staging, const fs::path& folder,
                                    const Journal& journal) {
  std::optional<std::string> failure;
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
    const char* name = it->name.c_str();
    struct stat info {};
    if (!exists_at(app, it->name, info) || info.st_dev != it->device || info.st_ino != it->inode) {
      continue;  // never moved, or already put back
    }
    const int rc = it->replaces ? ::renameat2(staging, name, app, name, RENAME_EXCHANGE)
                                : ::renameat2(app, name, staging, name, RENAME_NOREPLACE);
    if (rc != 0 && !failure) {
      failure = system_error("cannot put back " + (folder / it->name).string(), errno);
    }
  }
  sync_folder(app);
  if (failure) return std::unexpected(*failure);
  if (::unlinkat(app, kJournalName, 0) != 0 && errno != ENOENT) {
    return std::unexpected(
        system_error("cannot remove " + (folder / kUpdateJournalName).string(), errno));
  }
  sync_folder(app);
  return {};
}

}  // namespace

bool is_kept_from_packages(std::string_view name, const std::vector<std::string>& own_files) {
  if (name.starts_with(kUpdateJournalName) || name.starts_with(kUpdateStagingPrefix)) return true;
  for (const std::string& own : own_files) {
    const std::string temporary = temp_path_for(own).string() + ".";
    if (name == own || name.starts_with(own + ".") || name.starts_with(temporary)) return true;
  }
  return false;
}

Result<void, std::string> swap_into(const fs::path& folder, const fs::path& staging,
                                    const std::vector<std::string>& names,
                                    const SwapStepHook& after_step) {
  auto go_on = [&] { return !after_step || after_step(); };
  const UniqueFd app = TRY(open_app_folder(folder));
  struct stat earlier {};
  if (exists_at(app.get(), kJournalName, earlier)) {
    // Writing over it would lose the only record of how to undo that swap.
    return std::unexpected("an earlier interrupted update is still to be undone; restart first");
  }
  Journal journal{staging.filename().string(), {}};
  const UniqueFd kept = TRY(open_staging(app.get(), folder, journal.staging));
  for (const std::string& name : names) {
    if (!is_plain_name(name)) return std::unexpected("not an entry of the package: " + name);
    struct stat fresh {};
    if (!exists_at(kept.get(), name, fresh)) {
      return std::unexpected(system_error("cannot replace " + (folder / name).string(), errno));
    }
    struct stat info {};
    journal.entries.push_back({name, exists_at(app.get(), name, info),
                               static_cast<std::uint64_t>(fresh.st_dev),
                               static_cast<std::uint64_t>(fresh.st_ino)});
  }
  // Written whole and flushed before the first move, so a kill can always be undone.
  const fs::path journal_path = folder / kUpdateJournalName;
  if (auto written = write_atomic(journal_path, serialize_journal(journal)); !written) {
    return std::unexpected(written.error());
  }
  if (!go_on()) return {};
  for (const JournalEntry& entry : journal.entries) {
    const char* name = entry.name.c_str();
    const int rc = ::renameat2(kept.get(), name, app.get(), name,
                               entry.replaces ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    if (rc != 0) {
      const int error = errno;
      if (auto undone = undo_swap(app.get(), kept.get(), folder, journal); !undone) {
        log::error("{}", undone.error());
      }
      return std::unexpected(
          system_error("cannot replace " + (folder / entry.name).string(), error));
    }
    if (!go_on()) return {};
  }
  // Every entry is in place: from the journal's removal on, the new version stands.
  sync_folder(kept.get());
  sync_folder(app.get());
  if (::unlinkat(app.get(), kJournalName, 0) != 0) {
    const int error = errno;
    if (auto undone = undo_swap(app.get(), kept.get(), folder, journal); !undone) {
      log::error("{}", undone.error());
    }
    return std::unexpected(system_error("cannot remove " + journal_path.string(), error));
  }
  sync_folder(app.get());
  return {};
}

namespace {

// The journal's swap, undone. Answers false when the journal must stay for the next start.
bool undo_journal(int app, const fs::path& folder) {
  const fs::path journal_path = folder / kUpdateJournalName;
  // Ours is always a plain file: anything else (a folder, a link, a pipe) was put there by
  // someone else and is removed unread.
  struct stat info {};
  if (!exists_at(app, kJournalName, info)) return true;
  Result<Journal, std::string> journal = std::unexpected(std::string("not a file"));
  if (S_ISREG(info.st_mode)) {
    if (auto content = read_existing_file(journal_path, kMaxJournalBytes); content && *content) {
      journal = parse_journal(**content);
    } else if (content) {
      journal = std::unexpected(content->error());
    }
  }
  std::optional<UniqueFd> staging;
  if (journal) {
    auto opened = open_staging(app, folder, journal->staging);
    if (opened) {
      staging = *std::move(opened);
    } else {
      journal = std::unexpected(opened.error());
    }
  }
  if (!journal) {
    // Nothing can be undone from it, and it must not block later updates.
    if (auto removed = remove_tree(journal_path); !removed) {
      log::error("WARNING: {} cannot be used ({}) nor removed: {}", journal_path.string(),
                 journal.error(), removed.error());
    } else {
      log::error("WARNING: {} cannot be used ({}); removed it", journal_path.string(),
                 journal.error());
    }
    return true;
  }
  if (auto undone = undo_swap(app, staging->get(), folder, *journal); !undone) {
    // The staging folder still holds the old entries: keep it for the next start.
    log::error("WARNING: an interrupted update could not be undone: {}", undone.error());
    return false;
  }
  log::info("An interrupted update was undone");
  return true;
}

}  // namespace

void recover_interrupted_update(const fs::path& folder) {
  auto app = open_app_folder(folder);
  if (!app) {
    log::error("WARNING: {}", app.error());
    return;
  }
  if (!undo_journal(app->get(), folder)) return;
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kUpdateStagingPrefix))
      stale.push_back(it->path());
  }
  for (const fs::path& path : stale) {
    if (auto removed = remove_tree(path); !removed) log::error("WARNING: {}", removed.error());
  }
}

}  // namespace tavrik
