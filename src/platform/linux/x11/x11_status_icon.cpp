#include "platform/linux/x11/x11_status_icon.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

#include "platform/linux/common/gobject_ptr.h"

// GtkStatusIcon is deprecated in GTK 3 but remains the toolkit's XEmbed tray client.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tavrik::platform {

X11StatusIcon::X11StatusIcon(const TrayIconSpec& spec) : spec_(spec) {
  icon_ = gtk_status_icon_new();
  gtk_status_icon_set_visible(icon_, FALSE);
  if (spec_.icon && has_pixels(*spec_.icon)) {
    const RgbaImage& image = *spec_.icon;
    // GdkPixbuf keeps a pointer to the bytes; copy them into a pixbuf of its own.
    GObjectPtr<GdkPixbuf> view(gdk_pixbuf_new_from_data(
        image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_copy(view.get()));
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf.get());
  }
  gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
  gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const TrayMenuItem& item : spec_.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    auto& entry = entries_.emplace_back(std::make_unique<MenuEntry>(MenuEntry{this, item.id}));
    g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), entry.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
  gtk_widget_show_all(menu_);

  // Only the context click opens the menu ("popup-menu"); "activate" (a left click) is unused.
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
}

X11StatusIcon::~X11StatusIcon() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void X11StatusIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

bool X11StatusIcon::tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False)) != None;
}

gboolean X11StatusIcon::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<X11StatusIcon*>(data);
  if (self->spec_.on_icon_event) {
    // X11 reports the two presses of a double click and then the double click itself.
    if (event->type == GDK_2BUTTON_PRESS) {
      self->spec_.on_icon_event(TrayIconEvent::DoubleClick);
    } else if (event->type == GDK_BUTTON_PRESS) {
      self->spec_.on_icon_event(TrayIconEvent::Click);
    }
  }
  return FALSE;  // let GTK go on to "popup-menu" for the context button
}

void X11StatusIcon::on_popup_menu(GtkStatusIcon* icon, guint button, guint32 time, gpointer data) {
  auto* self = static_cast<X11StatusIcon*>(data);
  gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                 button, time);
}

void X11StatusIcon::on_item_activate(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<MenuEntry*>(data);
  if (entry->self->spec_.on_menu_event) entry->self->spec_.on_menu_event(entry->id);
}

}  // namespace tavrik::platform

G_GNUC_END_IGNORE_DEPRECATIONS
