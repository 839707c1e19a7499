/*
 * Makes minisign keys, signatures and tar packages in memory for update tests. A key comes either
 * from random bytes or from a key file named at build time, and both routes initialise libsodium
 * before using it. The key then gives its public half and signs data in minisign's text format,
 * with the same key id in both so that a verifier can match them. Packages are written through
 * libarchive into a memory buffer and returned as a byte string, which can be signed directly.
 */
#include "support/update_signing.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/result.h"

namespace tavrik::testing {

namespace {

// The encoded length includes a terminating zero, which is cut off again at the end: 42 bytes need
// a buffer of 57 and come back as 56 characters.
std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

SigningKey SigningKey::generate() {
  // sodium_init() returns 1 when the library is already initialised and a negative value only on
  // failure, so repeated calls are fine.
  if (sodium_init() < 0) std::abort();
  SigningKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

Result<SigningKey, std::string> SigningKey::build_key() {
#ifdef TAVRIK_UPDATE_TEST_KEY
  if (sodium_init() < 0) std::abort();
  std::ifstream in(TAVRIK_UPDATE_TEST_KEY, std::ios::binary);
  std::string hex((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  // key id (8 bytes) then the Ed25519 seed (32 bytes), in hex.
  std::array<unsigned char, 40> raw{};
  std::size_t length = 0;
  // With no characters to ignore and no end pointer, a non-hex character fails the decoding, which
  // is why trailing line ends are stripped first. The length check catches short input: 78 digits
  // decode without error, but to 39 bytes instead of 40.
  if (sodium_hex2bin(raw.data(), raw.size(), hex.data(), hex.size(), nullptr, &length, nullptr) !=
          0 ||
      length != raw.size()) {
    return std::unexpected("no test signing key at " TAVRIK_UPDATE_TEST_KEY);
  }
  SigningKey key;
  std::copy(raw.begin(), raw.begin() + 8, key.key_id.begin());
  // The key pair is derived from the seed alone, so every run with the same file gets the same
  // keys.
  crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), raw.data() + 8);
  return key;
#else
  return std::unexpected("this build has no test signing key");
#endif
}

std::string SigningKey::public_key_base64() const {
  // The tag, the 8-byte key id and the 32-byte public key make 42 bytes. The tag stays "Ed" for
  // both signing modes; only the signature line tells them apart.
  std::vector<unsigned char> raw = {'E', 'd'};
  raw.insert(raw.end(), key_id.begin(), key_id.end());
  raw.insert(raw.end(), public_key.begin(), public_key.end());
  return base64(raw.data(), raw.size());
}

std::string SigningKey::sign(std::string_view data, std::string_view trusted_comment,
                             bool prehashed) const {
  std::array<unsigned char, 64> signature{};
  if (prehashed) {
    // Prehashed mode signs the 64-byte BLAKE2b digest and tags the line "ED"; the other mode signs
    // the data itself and tags it "Ed". A verifier chooses its check by that tag, so the tag and
    // this branch must change together.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                         secret_key.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         secret_key.data());
  }
  std::vector<unsigned char> line = {
      'E', prehashed ? static_cast<unsigned char>('D') : static_cast<unsigned char>('d')};
  line.insert(line.end(), key_id.begin(), key_id.end());
  line.insert(line.end(), signature.begin(), signature.end());

  // The second signature covers the 64 raw bytes of the first one followed by the trusted comment,
  // without its "trusted comment: " label. This ties the comment to this signature: changing
  // either breaks the check.
  std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
  global_input += trusted_comment;
  std::array<unsigned char, 64> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_key.data());
  return "untrusted comment: signature from tavrik test key\n" + base64(line.data(), line.size()) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
         base64(global.data(), global.size()) + "\n";
}

// The fields are separated by tabs, and only the version varies between calls.
std::string release_comment(std::string_view version) {
  return "timestamp:1765000000\tfile:tavrik.tar.gz\tversion:" + std::string(version);
}

std::string make_package(const std::vector<PackageEntry>& entries, bool gzip) {
  struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
  };
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
  if (gzip) archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  std::size_t capacity = 1 << 20;
  // libarchive writes into a fixed buffer that cannot grow, so the room is estimated beforehand. A
  // 100-byte content at two offsets with a 10-character path adds 100 * 3 + 20 + 2048 = 2368
  // bytes.
  for (const PackageEntry& item : entries) {
    capacity += item.content.size() * (1 + item.data_at.size()) + item.path.size() * 2 + 2048;
  }
  std::vector<char> buffer(capacity);
  std::size_t used = 0;
  archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used);
  for (const PackageEntry& item : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    switch (item.kind) {
      case PackageEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // For a sparse file the caller's size counts, and it has to reach past the last block: 5
        // bytes at offset 4096 need at least 4101.
        archive_entry_set_size(
            entry.get(),
            static_cast<la_int64_t>(item.data_at.empty() ? item.content.size() : item.size));
        for (std::uint64_t offset : item.data_at) {
          archive_entry_sparse_add_entry(entry.get(), static_cast<la_int64_t>(offset),
                                         static_cast<la_int64_t>(item.content.size()));
        }
        break;
      case PackageEntry::Kind::Directory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case PackageEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.link.c_str());
        break;
      case PackageEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.link.c_str());
        break;
    }
    archive_entry_set_perm(entry.get(), item.mode);
    archive_write_header(writer.get(), entry.get());
    if (item.kind == PackageEntry::Kind::File && !item.data_at.empty()) {
      // The writer takes the whole file up to the last data and leaves the holes out.
      std::string whole;
      for (std::uint64_t offset : item.data_at) {
        // Growing the string fills the hole with zeros, so "ab" at 0 and 4 gives "ab", two zero
        // bytes, "ab". Offsets must ascend without overlapping, since a smaller one would cut off
        // content already placed.
        whole.resize(offset);
        whole += item.content;
      }
      archive_write_data(writer.get(), whole.data(), whole.size());
    } else if (item.kind == PackageEntry::Kind::File && !item.content.empty()) {
      archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
  }
  // Closing writes the end of the archive and flushes the compressor, so `used` is final only
  // after this call.
  archive_write_close(writer.get());
  return std::string(buffer.data(), used);
}

}  // namespace tavrik::testing
