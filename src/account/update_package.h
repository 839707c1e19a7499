#pragma once
// Installing a verified update package (a compressed tar archive of the application folder):
// extraction into a staging folder inside the application folder, then each top-level entry
// swapped into place with an atomic rename, under a journal that lets the next start undo a swap
// that a kill interrupted.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavrik {

// Staging folders are made in the application folder under this prefix (mkdtemp adds 6 letters).
inline constexpr std::string_view kUpdateStagingPrefix = ".update-staging-";
// The journal of a swap in progress, in the application folder.
inline constexpr std::string_view kUpdateJournalName = ".update-swap";
// The application folder is a few hundred MB at most; a package that unpacks to more is refused
// before it fills the disk.
inline constexpr std::uint64_t kMaxUnpackedPackageBytes = 1ull * 1024 * 1024 * 1024;
// It holds a few dozen files; this many means a package made to exhaust the file system.
inline constexpr std::size_t kMaxPackageEntries = 10000;
// Its deepest file is a few folders down; a path of more names is made to bury the disk in folders.
inline constexpr std::size_t kMaxPackageDepth = 32;

struct PackageLimits {
  std::uint64_t max_unpacked_bytes = kMaxUnpackedPackageBytes;  // file sizes, holes included
  // The archive's entries plus every folder their paths make without an entry of its own.
  std::size_t max_entries = kMaxPackageEntries;
  std::size_t max_depth = kMaxPackageDepth;  // names in one entry's path
};

// Unpacks `archive` into the empty folder `staging`. Only files, folders and relative symbolic
// links that stay inside are accepted; absolute paths, "..", paths through a link, hard links,
// special files, or more than the limits allow fail the whole package. A file gets the size its
// entry gives, a sparse one's holes included. Answers the top-level names, in archive order.
Result<std::vector<std::string>, std::string> extract_package(std::string_view archive,
                                                              const std::filesystem::path& staging,
                                                              const PackageLimits& limits = {});

// Called after each step of a swap; answering false stops the swap there, as a kill would, so
// that tests can interrupt it at every step.
using SwapStepHook = std::function<bool()>;

// Whether a package's top-level entry `name` must stay out of the application folder: one of the
// user's own files there (`own_files`: settings, history, ...), one of their set-aside copies
// ("<name>.bad…") or unfinished writes, or the update's own journal and staging folders. A release
// packed from a used folder must not reset every user's settings or history.
bool is_kept_from_packages(std::string_view name, const std::vector<std::string>& own_files);

// Moves staging/<name> to folder/<name> for every name, replacing what is there. Each entry is
// exchanged atomically; on a failure the entries already moved are put back. What was replaced
// is left in `staging`, which must be a real folder (not a link) of the application folder named
// with kUpdateStagingPrefix; every move is made relative to the two folders, never through a
// link. Until every entry is in place the journal names the entries, so that
// recover_interrupted_update can put them back.
Result<void, std::string> swap_into(const std::filesystem::path& folder,
                                    const std::filesystem::path& staging,
                                    const std::vector<std::string>& names,
                                    const SwapStepHook& after_step = {});

// What an installation killed midway leaves in `folder`: a swap still in its journal is undone
// (the folder is wholly the old version again) and every staging folder is removed, however deep.
// A journal that cannot be ours (not a plain file, unreadable, or naming a staging folder that is
// a link or missing) undoes nothing and is removed, so that it cannot move files through a link
// nor block later updates. For the start, before anything else can install, by the one instance
// that holds the single-instance guard; failures are logged and leave the rest for the next start.
void recover_interrupted_update(const std::filesystem::path& folder);

}  // namespace tavrik
