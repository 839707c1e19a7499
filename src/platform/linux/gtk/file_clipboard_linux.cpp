/*
 * Offers a list of files on the desktop clipboard in two formats at once. set_on_main() turns the
 * paths into URIs and builds both texts up front in one Offer; GTK keeps the pointer and calls
 * back with the number of the format a pasting program wants. The Offer lives until the clipboard
 * content is replaced.
 */
#include "platform/linux/gtk/file_clipboard_linux.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "base/main_thread.h"
#include "base/result.h"

namespace tavrik::platform {
namespace {

// GTK hands these numbers back as info in the get callback, which picks the text by them.
enum Target : guint { kUriList = 1, kGnomeCopiedFiles = 2 };

struct Offer {
  std::string uri_list;      // one URI per line, each ended by CR LF (RFC 2483)
  std::string gnome_copied;  // "copy" then one URI per line
};

Result<void, std::string> set_on_main(std::vector<std::filesystem::path> files) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected(std::string("Failed to open clipboard: no display"));
  auto offer = std::make_unique<Offer>();
  offer->gnome_copied = "copy";
  for (const auto& file : files) {
    GError* error = nullptr;
    // Fails for a path that is not absolute. One bad path rejects the whole list before the
    // clipboard is touched, so its earlier content stays.
    char* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (!uri) {
      std::string message = error ? error->message : "invalid path";
      g_clear_error(&error);
      return std::unexpected("Failed to set clipboard data: " + message);
    }
    offer->uri_list += uri;
    offer->uri_list += "\r\n";
    offer->gnome_copied += "\n";
    offer->gnome_copied += uri;
    g_free(uri);
  }

  GtkTargetEntry targets[] = {
      {const_cast<char*>("text/uri-list"), 0, kUriList},
      {const_cast<char*>("x-special/gnome-copied-files"), 0, kGnomeCopiedFiles},
  };
  ::GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  const gboolean taken = gtk_clipboard_set_with_data(
      clipboard, targets, G_N_ELEMENTS(targets),
      [](::GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
        const auto* offer = static_cast<const Offer*>(user);
        const std::string& bytes = info == kUriList ? offer->uri_list : offer->gnome_copied;
        // Answers under the format that was asked for; 8 says the data is a run of single bytes.
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(bytes.data()),
                               static_cast<gint>(bytes.size()));
      },
      [](::GtkClipboard*, gpointer user) { delete static_cast<Offer*>(user); }, offer.get());
  // Neither callback will run after a failure, so the unique_ptr frees the offer.
  if (!taken) return std::unexpected(std::string("Failed to set clipboard data"));
  offer.release();  // now freed by the clear callback
  return {};
}

}  // namespace

Result<void, std::string> GtkFileClipboard::set_files(
    std::span<const std::filesystem::path> files) {
  verify_on_main_thread();
  return set_on_main(std::vector<std::filesystem::path>(files.begin(), files.end()));
}

}  // namespace tavrik::platform
