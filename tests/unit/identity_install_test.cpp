// The start's wait for the desktop entry's installation: bounded, and nothing the installation
// throws leaves its thread.
#include "app/identity_install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <semaphore>
#include <stdexcept>

#include "support/captured_output.h"
#include "support/sync_point.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;

TEST(IdentityInstall, WhatTheInstallationThrowsIsLoggedOnItsThread) {
  const auto output = testing::capture_output([] {
    IdentityInstall install([] { throw std::runtime_error("Is a directory"); });
    EXPECT_TRUE(install.finish_within(std::chrono::hours(1)));
  });
  EXPECT_EQ(output.err, "Warning: the desktop entry was not installed: Is a directory\n");
}

TEST(IdentityInstall, TheStartGoesOnWithoutAnInstallationThatDoesNotEnd) {
  // Shared with the installation, which outlives the object that started it.
  auto release = std::make_shared<std::binary_semaphore>(0);
  auto ended = std::make_shared<std::binary_semaphore>(0);
  const auto output = testing::capture_output([&] {
    IdentityInstall install([release, ended] {
      testing::wait_at(*release, "the test letting the installation end");
      ended->release();
    });
    EXPECT_FALSE(install.finish_within(1ms));
  });
  EXPECT_EQ(output.err,
            "Warning: the desktop entry is still being installed; starting without waiting for "
            "it\n");
  // It ends on its own once it can.
  release->release();
  EXPECT_TRUE(testing::wait_at(*ended, "the installation ending"));
}

TEST(IdentityInstall, AnInstallationThatEndedIsJoined) {
  bool ran = false;
  {
    IdentityInstall install([&] { ran = true; });
    EXPECT_TRUE(install.finish_within(std::chrono::hours(1)));
  }
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tavrik
