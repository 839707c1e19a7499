/*
 * Gives each test a shell of its own and waits on the main loop for its pages. SetUp creates the
 * windows and ties the views' load signals to strings in load_trails_, while the shell's
 * on_pages_loaded sets loaded_, which wait_for_pages pumps for. When the wait runs out, those
 * trails, with each view's address and progress, become the failure text.
 */
#include "support/desktop/gtk_shell_test.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/gtk_test_display.h"
#include "support/skip_or_fail.h"

namespace tavrik::testing {

using namespace std::chrono_literals;

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer trail) {
  // Indexed by WebKitLoadEvent, which runs from 0 (started) to 3 (finished), so the order must
  // match the enum.
  static constexpr const char* kNames[] = {"started", "redirected", "committed", "finished"};
  *static_cast<std::string*>(trail) += fmt::format(" {}", kNames[event]);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer trail) {
  *static_cast<std::string*>(trail) += fmt::format(" failed ({})", error->message);
  // FALSE lets WebKit's own handling of the failure go on.
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer trail) {
  *static_cast<std::string*>(trail) += " web-process-ended";
}

}  // namespace

void GtkShellTest::SetUpTestSuite() {
  // Set before any web process starts, since those inherit the environment; the final 0 keeps a
  // value that is already there.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  display_ok_ = open_gtk_display();
}

void GtkShellTest::SetUp() {
  if (!display_ok_) TAVRIK_SKIP_OR_FAIL("needs a display (run under xvfb-run)");
  platform::GtkShellOptions options = shell_options();
  // Copied before options is moved into the shell.
  windows_ = options.windows;
  options.on_pages_loaded = [this] { loaded_ = true; };
  shell_ = std::make_unique<platform::GtkShell>(std::move(options), clock_);
  shell_->create_windows();
  for (const platform::WindowSpec& window : windows_) follow_loads(window.label);
}

void GtkShellTest::follow_loads(const std::string& label) {
  WebKitWebView* view = shell_->web_view(label);
  if (view == nullptr) return;
  // The handlers keep this address: a map's entries stay where they are when others are added.
  std::string* trail = &load_trails_[label];
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), trail);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), trail);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), trail);
}

void GtkShellTest::TearDown() {
  // The shell goes while loaded_ and the trails, which its callbacks write to, still exist.
  shell_.reset();
  pump_for(50ms);  // the windows' teardown
}

bool GtkShellTest::wait_for_pages() {
  // A web process that starts while the machine runs the rest of the suite takes many seconds.
  if (pump_until([this] { return loaded_; }, 60s)) return true;
  std::string views;
  for (const platform::WindowSpec& window : windows_) {
    WebKitWebView* view = shell_->web_view(window.label);
    if (view == nullptr) {
      views += fmt::format("\n  {}: no view", window.label);
      continue;
    }
    const char* uri = webkit_web_view_get_uri(view);
    views += fmt::format("\n  {}: {} {}, {:.0f} % loaded; its loads:{}", window.label,
                         uri ? uri : "no page",
                         webkit_web_view_is_loading(view) ? "loading" : "not loading",
                         100 * webkit_web_view_get_estimated_load_progress(view),
                         load_trails_[window.label].empty() ? " none" : load_trails_[window.label]);
  }
  ADD_FAILURE() << "the pages did not load" << views;
  return false;
}

}  // namespace tavrik::testing
