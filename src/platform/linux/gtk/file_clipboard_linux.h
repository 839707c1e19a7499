#pragma once
// Files on the CLIPBOARD selection through GTK, offered as text/uri-list and in the form GNOME's
// file manager pastes (x-special/gnome-copied-files). Served from the main loop like the text.
#include "base/result.h"
#include "platform/file_clipboard.h"

namespace tavrik::platform {

class GtkFileClipboard final : public FileClipboard {
 public:
  // Main thread, after gtk_init.
  GtkFileClipboard() = default;

  Result<void, std::string> set_files(std::span<const std::filesystem::path> files) override;
};

}  // namespace tavrik::platform
