#pragma once
// The X11 tray icon (XEmbed system tray, through GtkStatusIcon) for desktops without a
// StatusNotifierItem host. Main thread.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace tavrik::platform {

class X11StatusIcon {
 public:
  // Created hidden. Needs an X11 display.
  explicit X11StatusIcon(const TrayIconSpec& spec);
  ~X11StatusIcon();
  X11StatusIcon(const X11StatusIcon&) = delete;
  X11StatusIcon& operator=(const X11StatusIcon&) = delete;

  void set_visible(bool visible);

  // Whether the default display is X11 and has a system tray (an owner of _NET_SYSTEM_TRAY_S<n>
  // for its screen) right now.
  static bool tray_present();

 private:
  struct MenuEntry {
    X11StatusIcon* self;
    std::string id;
  };

  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint button, guint32 time, gpointer self);
  static void on_item_activate(GtkMenuItem*, gpointer entry);

  TrayIconSpec spec_;
  GtkStatusIcon* icon_ = nullptr;  // ours
  GtkWidget* menu_ = nullptr;      // ours (sunk)
  std::vector<std::unique_ptr<MenuEntry>> entries_;
};

}  // namespace tavrik::platform
