#pragma once
// The page's files, embedded in the executable Brotli-compressed, and the policy hashes that belong
// to them. The table is generated at build time (scripts/embed_assets.mjs); nothing is read from
// disk at run time. Read-only after construction, so any thread may use it without locking.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrik {

struct AssetEntry {
  std::string_view key;                 // "/relative/path", compared exactly
  std::string_view mime_type;           // the Content-Type answered for it
  std::span<const unsigned char> data;  // Brotli-compressed bytes
  std::size_t size = 0;                 // length once decompressed
};

struct PolicyHash {
  enum class Kind { kScript, kStyle };
  Kind kind = Kind::kScript;
  std::string_view token;  // a policy source, e.g. "'sha256-<base64>'"
};

struct PageHashes {
  std::string_view page_key;
  std::span<const PolicyHash> hashes;
};

class AssetTable {
 public:
  // Refers to the given arrays without copying them; they must outlive the table.
  AssetTable(std::span<const AssetEntry> entries, std::span<const PolicyHash> global_hashes,
             std::span<const PageHashes> page_hashes);

  // The decompressed bytes of the entry, or nothing when the key is absent. Decompresses anew on
  // every call; a corrupt entry counts as absent.
  std::optional<std::string> get(std::string_view key) const;
  const AssetEntry* find(std::string_view key) const;

  // The hashes added to every page, followed by the page's own (none for an unknown page).
  std::vector<PolicyHash> hashes(std::string_view page_key) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const PolicyHash> global_hashes_;
  std::span<const PageHashes> page_hashes_;
  std::unordered_map<std::string_view, const AssetEntry*> by_key_;
};

// Brotli-decompresses data that is expected to be exactly `size` bytes long.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, std::size_t size);

// The table generated from the page build.
const AssetTable& embedded_assets();

// The 32 x 32 default window icon, 8-bit RGBA, rows top to bottom, generated with the table.
inline constexpr std::size_t kWindowIconBytes = 32 * 32 * 4;
std::span<const unsigned char, kWindowIconBytes> embedded_window_icon();

}  // namespace tavrik
