#include "infra/remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/unique_fd.h"
#include "support/scoped_open_file_limit.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;
using testing::TempAppDir;

// `depth` nested folders "a" below `root`, made one descriptor at a time (a path that deep is far
// beyond PATH_MAX), with a file at the bottom.
void make_deep_tree(const fs::path& root, int depth) {
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(folder.get(), "a", 0755), 0) << i;
    folder = UniqueFd(::openat(folder.get(), "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder) << i;
  }
  UniqueFd file(::openat(folder.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(file);
}

TEST(RemoveTree, RemovesATreeFarDeeperThanTheDescriptorsItMayHold) {
  // In memory where there is such a file system: on a busy disk each of 100,000 rmdir calls waits
  // for the journal (minutes in all, rm -rf alike).
  std::error_code no_shm;
  const fs::path base = fs::is_directory("/dev/shm", no_shm) && ::access("/dev/shm", W_OK) == 0
                            ? fs::path("/dev/shm")
                            : fs::temp_directory_path();
  std::string made = (base / "tavrik-deep-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const fs::path deep = fs::path(made) / ".update-staging-Dp3Ep4";
  make_deep_tree(deep, 100000);
  {
    // std::filesystem::remove_all holds a descriptor per level: "Too many open files" here.
    testing::ScopedOpenFileLimit few(64);
    auto removed = remove_tree(deep);
    EXPECT_TRUE(removed) << removed.error();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(deep)));
  ::rmdir(made.c_str());
}

TEST(RemoveTree, RemovesLinksWithoutFollowingThem) {
  TempAppDir dir;
  fs::create_directories(dir.file("outside/inner"));
  dir.write("outside/inner/keep", "kept");
  const fs::path tree = dir.file("tree");
  fs::create_directories(tree / "x/y/z");
  fs::create_directory(tree / "empty");
  std::ofstream(tree / "x/file") << "f";
  std::ofstream(tree / "x/y/z/file") << "f";
  fs::create_directory_symlink(dir.file("outside"), tree / "x/to-outside");
  fs::create_symlink(dir.file("outside/inner/keep"), tree / "x/y/to-file");
  ASSERT_EQ(::mkfifo((tree / "x/y/pipe").c_str(), 0600), 0);
  // A link given as the tree itself goes, not what it names.
  fs::create_directory_symlink(dir.file("outside"), dir.file("link"));

  for (const char* name : {"tree", "link", "missing"}) {
    auto removed = remove_tree(dir.file(name));
    EXPECT_TRUE(removed) << name << ": " << removed.error();
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"outside"});
  EXPECT_EQ(dir.read("outside/inner/keep"), "kept");
  // A plain file too.
  ASSERT_TRUE(remove_tree(dir.file("outside/inner/keep")));
  EXPECT_FALSE(dir.exists("outside/inner/keep"));
}

}  // namespace
}  // namespace tavrik
