#pragma once
// Signed update packages made at test time: a throwaway minisign key (or the build's test key,
// whose public half the test build carries as TAVRIK_UPDATER_PUBLIC_KEY), tar.gz packages built
// with libarchive, and minisign signatures with any trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavrik::testing {

class SigningKey {
 public:
  // A fresh random key.
  static SigningKey generate();
  // The key of this test build (see tests/tests.cmake); fails when the build made none.
  static Result<SigningKey, std::string> build_key();

  // "RWQ…": what the application is configured with.
  std::string public_key_base64() const;
  // The four lines of a .sig file over `data` with this trusted comment ("ED": prehashed).
  std::string sign(std::string_view data, std::string_view trusted_comment,
                   bool prehashed = true) const;

  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};
};

// The trusted comment the release tooling writes: "timestamp:… file:… version:{version}".
std::string release_comment(std::string_view version);

struct PackageEntry {
  std::string path;      // inside the package
  std::string content;   // for files
  unsigned mode = 0644;  // 0755 for programs
  enum class Kind { File, Directory, Symlink, Hardlink } kind = Kind::File;
  std::string link;  // target of a link
  // A sparse file (pax GNU.sparse): `content` stands at each of these offsets and holes fill the
  // rest, up to `size`.
  std::vector<std::uint64_t> data_at = {};
  std::uint64_t size = 0;
};

// A gzip-compressed tar archive of the entries, in order (a bare tar archive without `gzip`).
std::string make_package(const std::vector<PackageEntry>& entries, bool gzip = true);

}  // namespace tavrik::testing
