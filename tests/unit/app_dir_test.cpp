/*
 * Checks that the application folder is the parent of the executable's path, and that an override
 * replaces it until cleared.
 */
#include "core/app_dir.h"

#include <gtest/gtest.h>

namespace tavrik {
namespace {

TEST(AppDir, IsTheParentOfTheExecutableOrTheCurrentFolder) {
  struct Case {
    const char* executable;
    const char* folder;
  };
  // Linux adds " (deleted)" to the /proc/self/exe link once the file is removed; the folder must
  // not change.
  const Case cases[] = {
      {"/opt/tavrik/tavrik", "/opt/tavrik"},           {"/tavrik", "/"}, {"tavrik", "."}, {"", "."},
      {"/opt/tavrik/tavrik (deleted)", "/opt/tavrik"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_dir_for(c.executable), std::filesystem::path(c.folder)) << c.executable;
  }
}

TEST(AppDir, FollowsTheRunningExecutableUnlessOverridden) {
  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(app_dir(), executable.parent_path());

  set_app_dir_override("/somewhere/else");
  EXPECT_EQ(app_dir(), std::filesystem::path("/somewhere/else"));
  // The override outlives the call, so it is cleared for later tests.
  set_app_dir_override(std::nullopt);
  EXPECT_EQ(app_dir(), executable.parent_path());
}

}  // namespace
}  // namespace tavrik
