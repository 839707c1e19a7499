#pragma once
// The CLIPBOARD selection through GTK. Our process owns the selection and serves it from the main
// loop, so the main loop must keep running for other programs to paste.
#include "base/result.h"
#include "platform/clipboard.h"

namespace tavrik::platform {

class GtkSelectionClipboard final : public Clipboard {
 public:
  // Main thread, after gtk_init.
  GtkSelectionClipboard() = default;

  Result<void, std::string> set_text(std::string_view utf8) override;
};

}  // namespace tavrik::platform
