// Writes the seed corpus of extract_package_fuzz into a folder: the shapes of package that the
// extractor's checks are about, each as a bare tar archive (what a fuzzer mutates best) and
// gzip-compressed (what is shipped).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/update_signing.h"

namespace {

using tavrik::testing::PackageEntry;
using Kind = PackageEntry::Kind;

std::vector<std::pair<std::string, std::vector<PackageEntry>>> seeds() {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "a/";
  PackageEntry tail_hole{"sparse", std::string(512, 'd')};
  tail_hole.data_at = {0};
  tail_hole.size = 64 * 1024;
  PackageEntry holes_between{"models/sparse.onnx", std::string(512, 'm')};
  holes_between.data_at = {4096, 32 * 1024};
  holes_between.size = 48 * 1024;
  return {
      {"release",
       {{"tavrik", "#!/bin/sh\n", 0755},
        {"models", "", 0755, Kind::Directory},
        {"models/silero_vad.onnx", "model"},
        {"libonnxruntime.so.1", "", 0777, Kind::Symlink, "libonnxruntime.so"},
        {"libonnxruntime.so", "library"}}},
      // A pax path of 200,000 bytes: 100,000 folders deep.
      {"long_pax_path", {{deep + "f", "x"}}},
      {"sparse_tail_hole", {tail_hole}},
      {"sparse_map", {{"models", "", 0755, Kind::Directory}, holes_between}},
      {"implied_folders", {{"a/b/c/d/e/f/g/h/file", "x"}, {"a/b/c/x/y", "y"}}},
      {"link_chain",
       {{"x", "", 0755, Kind::Directory},
        {"x/d", "", 0777, Kind::Symlink, ".."},
        {"x/f", "", 0777, Kind::Symlink, "d/.."},
        {"x/f/escaped/file", "x"}}},
      {"link_then_path_through_it",
       {{"a", "", 0755, Kind::Directory}, {"b", "", 0777, Kind::Symlink, "a"}, {"b/f", "x"}}},
      {"hard_link", {{"f", "x"}, {"hard", "", 0644, Kind::Hardlink, "f"}}},
      {"own_files", {{"config.json", "{}"}, {"history.json", "{}"}, {".update-swap", "{}"}}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  for (const auto& [name, entries] : seeds()) {
    for (bool gzip : {false, true}) {
      std::ofstream out(folder / (name + (gzip ? ".tar.gz" : ".tar")), std::ios::binary);
      out << tavrik::testing::make_package(entries, gzip);
      if (!out) return 1;
    }
  }
  // A gzip stream that ends inside its trailer.
  std::ofstream(folder / "truncated_gzip", std::ios::binary)
      << std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00", 15);
  return 0;
}
