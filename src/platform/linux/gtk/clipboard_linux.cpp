/*
 * Puts text on the desktop clipboard by promising it rather than handing it over. set_text()
 * checks the thread, and set_on_main() makes the text valid UTF-8, then gives GTK a heap copy with
 * two callbacks: one writes the text out when a program asks to paste, the other deletes it when
 * the clipboard content is replaced.
 */
#include "platform/linux/gtk/clipboard_linux.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/main_thread.h"
#include "base/result.h"

namespace tavrik::platform {
namespace {

Result<void, std::string> set_on_main(std::string text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected(std::string("no display"));
  ::GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  // Invalid sequences become U+FFFD, as a UTF-8 to UTF-16 conversion would make them.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    // With an explicit length an embedded NUL counts as invalid too. The assignment copies the
    // repaired text, so GLib's buffer can be freed at once.
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }

  // Lets GTK list the text formats it can convert to, instead of naming them here.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  int count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  auto owned = std::make_unique<std::string>(std::move(text));
  const gboolean taken = gtk_clipboard_set_with_data(
      clipboard, targets, static_cast<guint>(count),
      [](::GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
        const auto* text = static_cast<const std::string*>(user);
        gtk_selection_data_set_text(data, text->data(), static_cast<gint>(text->size()));
      },
      [](::GtkClipboard*, gpointer user) { delete static_cast<std::string*>(user); }, owned.get());
  gtk_target_table_free(targets, count);
  // On failure GTK ignores both callbacks, so the unique_ptr still owns the text and frees it.
  if (!taken) return std::unexpected(std::string("the X server refused the clipboard ownership"));
  owned.release();  // now freed by the clear callback
  // Lets a clipboard manager keep the text after we exit.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

}  // namespace

Result<void, std::string> GtkSelectionClipboard::set_text(std::string_view utf8) {
  verify_on_main_thread();
  return set_on_main(std::string(utf8));
}

}  // namespace tavrik::platform
