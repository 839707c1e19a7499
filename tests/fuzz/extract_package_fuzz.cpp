// Fuzz target: any bytes as an update package. extract_package must answer (never throw, crash or
// hang), write nothing outside its staging folder, and leave a tree that remove_tree removes.
// Linked with a replay main (fuzz_main.cpp): ctest replays the seed corpus through it, and a
// fuzzer runs it on one input per run (README).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "account/update_package.h"
#include "infra/remove_tree.h"

namespace {

namespace fs = std::filesystem;

// Small enough that every limit is reached within a fuzzer's input sizes.
constexpr tavrik::PackageLimits kLimits{
    .max_unpacked_bytes = 1 << 20, .max_entries = 64, .max_depth = 8};

// base/ holds the staging folder and a sentinel file beside it, which must never change.
const fs::path& base() {
  static const fs::path made = [] {
    std::string pattern = (fs::temp_directory_path() / "tavrik-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path path(pattern);
    if (std::FILE* sentinel = std::fopen((path / "sentinel").c_str(), "w")) {
      std::fputs("sentinel", sentinel);
      std::fclose(sentinel);
    }
    return path;
  }();
  return made;
}

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "extract_package_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path staging = base() / "staging";
  fs::create_directory(staging);
  auto names = tavrik::extract_package(std::string_view(reinterpret_cast<const char*>(data), size),
                                       staging, kLimits);
  if (names) {
    for (const std::string& name : *names) {
      check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos,
            "a top-level name that is not a plain name");
    }
  } else {
    check(!names.error().empty(), "an error without a text");
  }
  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(base())) {
    const std::string name = entry.path().filename().string();
    check(name == "staging" || name == "sentinel", "something written beside the staging folder");
    ++beside;
  }
  check(beside == 2 && fs::file_size(base() / "sentinel") == 8, "the sentinel changed");
  check(static_cast<bool>(tavrik::remove_tree(staging)), "the staging folder cannot be removed");
  return 0;
}
