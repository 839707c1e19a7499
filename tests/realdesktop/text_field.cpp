// The application a user dictates into: one window titled as asked, holding one text field that
// takes the keyboard focus. After every change its whole text is written to the given file (by a
// rename, so a reader never sees half of it), and every key event it gets is appended to
// <file>.keys ("press Control_L"), which shows the order the keys arrived in. GDK_BACKEND chooses
// X11 (through XWayland) or Wayland. Usage: text_field <title> <file>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

const char* g_file = nullptr;

void write_text(GtkEditable* editable, gpointer) {
  const std::string temp = std::string(g_file) + ".new";
  gchar* text = gtk_editable_get_chars(editable, 0, -1);
  const bool written = g_file_set_contents(temp.c_str(), text, -1, nullptr);
  g_free(text);
  if (written) std::rename(temp.c_str(), g_file);
}

gboolean log_key(GtkWidget*, GdkEventKey* event, gpointer) {
  static FILE* keys = std::fopen((std::string(g_file) + ".keys").c_str(), "a");
  const char* name = gdk_keyval_name(event->keyval);
  if (keys) {
    std::fprintf(keys, "%s %s\n", event->type == GDK_KEY_PRESS ? "press" : "release",
                 name ? name : "?");
    std::fflush(keys);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: text_field <title> <file>\n");
    return 2;
  }
  g_file = argv[2];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(write_text), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(log_key), nullptr);
  g_signal_connect(window, "key-release-event", G_CALLBACK(log_key), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  write_text(GTK_EDITABLE(entry), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
