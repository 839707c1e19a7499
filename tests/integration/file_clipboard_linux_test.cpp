// Files put on the X clipboard through GTK, read back as another program would paste them.
#include "platform/linux/gtk/file_clipboard_linux.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "support/gtk_test_display.h"
#include "support/skip_or_fail.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;

// Sets files on the clipboard and compares the exact bytes served for each target, over a display
// opened once for the suite and checked before each test.
class GtkFileClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ok_ = testing::open_gtk_display(); }
  void SetUp() override {
    if (!display_ok_) TAVRIK_SKIP_OR_FAIL("no X display");
  }

  // What a paste asking for `target` receives.
  static std::string offered(const char* target) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Runs the main loop until the answer arrives, so an owner in this same process can serve the
    // request.
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
    // Null means the target was not delivered; the marker keeps that apart from empty data.
    if (data == nullptr) return "<none>";
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    // A negative length signals failed retrieval, so it becomes 0 before the conversion to a size.
    std::string text(reinterpret_cast<const char*>(bytes), length > 0 ? length : 0);
    gtk_selection_data_free(data);
    return text;
  }

  static inline bool display_ok_ = false;
};

TEST_F(GtkFileClipboardTest, OffersTheFilesAsUriListAndAsCopiedFiles) {
  GtkFileClipboard clipboard;
  const std::filesystem::path files[] = {"/tmp/tavrik_export.md", "/tmp/a b/é.md"};
  ASSERT_TRUE(clipboard.set_files(files));
  // The space becomes %20 and é its two UTF-8 bytes, %C3%A9; CRLF ends the last line too.
  EXPECT_EQ(offered("text/uri-list"),
            "file:///tmp/tavrik_export.md\r\nfile:///tmp/a%20b/%C3%A9.md\r\n");
  // Here an operation line comes first, and no newline follows the last URI.
  EXPECT_EQ(offered("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/tavrik_export.md\nfile:///tmp/a%20b/%C3%A9.md");
}

TEST_F(GtkFileClipboardTest, ARelativePathIsRefused) {
  GtkFileClipboard clipboard;
  const std::filesystem::path files[] = {"relative.md"};
  auto placed = clipboard.set_files(files);
  ASSERT_FALSE(placed.has_value());
  EXPECT_TRUE(placed.error().starts_with("Failed to set clipboard data: ")) << placed.error();
}

}  // namespace
}  // namespace tavrik::platform
