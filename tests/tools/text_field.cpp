// A window with one text field, the application a real-desktop test dictates into. GDK_BACKEND
// picks whether it is a native Wayland client or an X11 one. Usage: text_field TITLE
//
// On standard output, one line per event, each flushed at once:
//   focus in|out           the window gained or lost the keyboard focus
//   key press|release NAME a key event that reached the window (GDK's key name)
//   text JSON              the field's whole text after a change, as a JSON string
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += *c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out + "\"";
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  const char* name = gdk_keyval_name(event->keyval);
  say(std::string("key ") + (event->type == GDK_KEY_PRESS ? "press " : "release ") +
      (name != nullptr ? name : "?"));
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer) {
  say(event->in ? "focus in" : "focus out");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fputs("usage: text_field TITLE\n", stderr);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* field, gpointer) {
                     say("text " + json_string(gtk_entry_get_text(GTK_ENTRY(field))));
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
