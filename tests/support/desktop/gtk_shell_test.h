#pragma once
// A test of the GTK shell in this process, on the test session's display: each test builds the
// shell from the options the suite gives (its windows, its page, its answers) and creates its
// windows; the shell goes with the test.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/gtk/shell_linux.h"
#include "support/fake_clock.h"

namespace tavrik::testing {

class GtkShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  // Skips (or fails under CI) without a display; else builds the shell and its windows.
  void SetUp() override;
  void TearDown() override;

  // The suite's windows, assets and answers. on_pages_loaded is the fixture's own.
  virtual platform::GtkShellOptions shell_options() = 0;
  // Once every window's page has loaded; false (and a failure) when they do not.
  bool wait_for_pages();

  // The shell's clock, which stands still unless the test moves it.
  FakeClock clock_;
  std::unique_ptr<platform::GtkShell> shell_;

 private:
  void follow_loads(const std::string& label);

  static inline bool display_ok_ = false;
  std::vector<platform::WindowSpec> windows_;
  bool loaded_ = false;
  // What each view's loads went through, by label: the failure's account when a page never loads.
  std::map<std::string, std::string> load_trails_;
};

}  // namespace tavrik::testing
