/*
 * Finds embedded files by exact key and decompresses them on request, and collects the policy
 * hashes for a page. The index maps each key to an entry in the caller's array, so lookups copy
 * nothing until the bytes are unpacked.
 */
#include "context/asset_table.h"

#include <brotli/decode.h>

#include <cstdint>

namespace tavrik {

AssetTable::AssetTable(std::span<const AssetEntry> entries,
                       std::span<const PolicyHash> global_hashes,
                       std::span<const PageHashes> page_hashes)
    : entries_(entries), global_hashes_(global_hashes), page_hashes_(page_hashes) {
  by_key_.reserve(entries.size());
  // Keys and pointers both refer into the entries array. If a key occurs twice, emplace keeps the
  // first entry.
  for (const AssetEntry& entry : entries_) by_key_.emplace(entry.key, &entry);
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = by_key_.find(key);
  return it == by_key_.end() ? nullptr : it->second;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->data, entry->size);
}

std::vector<PolicyHash> AssetTable::hashes(std::string_view page_key) const {
  std::vector<PolicyHash> out(global_hashes_.begin(), global_hashes_.end());
  // The scan does not stop at a match, so several records for one page key would all contribute.
  for (const PageHashes& page : page_hashes_) {
    if (page.page_key == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data,
                                             std::size_t size) {
  std::string out(size, '\0');
  // On input this is the buffer's capacity, on return the bytes written: a stream of 90 bytes with
  // size 100 decodes successfully but is refused.
  std::size_t decoded = size;
  // The one-shot decoder fails when the stream is corrupt or longer than `size`; shorter is
  // checked.
  auto result = BrotliDecoderDecompress(data.size(), data.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  return out;
}

}  // namespace tavrik
