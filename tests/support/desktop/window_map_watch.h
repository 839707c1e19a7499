#pragma once
// Watches the test session's display for top-level windows being mapped (shown) and unmapped
// (hidden), and records their titles. Sees every client's windows, so a test can tell what another
// process shows. While it lives, X errors of this process are ignored (a window may be gone before
// its title is read): use it in a test process that has no other X client.
#include <string>
#include <vector>

#include "support/desktop/x11_peer.h"

namespace tavrik::testing {

class WindowMapWatch : public X11Peer {
 public:
  WindowMapWatch();
  ~WindowMapWatch() override;

  // Titles (_NET_WM_NAME, else WM_NAME) of the top-level windows mapped since construction.
  const std::vector<std::string>& mapped_titles() const { return titles_; }
  bool saw_mapped(const std::string& title) const;
  // The same for windows unmapped (hidden) since construction: only a shown window can be.
  bool saw_unmapped(const std::string& title) const;

 private:
  void handle(const XEvent& event) override;
  std::string title_of(Window window);

  std::vector<std::string> titles_;
  std::vector<std::string> unmapped_titles_;
  XErrorHandler previous_handler_ = nullptr;
};

}  // namespace tavrik::testing
