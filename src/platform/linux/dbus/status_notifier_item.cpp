/*
 * Answers a tray host's property reads and clicks from values taken out of the TrayIconSpec at
 * construction. export_with_menu puts the menu and then the item on the bus; from then on the
 * DbusObject base passes calls to method_call and reads to property. Nothing here changes the
 * icon, tooltip or callback later, so a host may read them at any time and in any order.
 */
#include "platform/linux/dbus/status_notifier_item.h"

#include <string_view>
#include <utility>

#include "base/result.h"

namespace tavrik::platform {

namespace {

// Has to equal the interface name inside kIntrospection, because the base class gets both.
constexpr const char* kInterface = "org.kde.StatusNotifierItem";

// The contract for property(): each value built there must have the type declared here, such as an
// int32 for WindowId ("i") and an object path for Menu ("o"). A property added here needs a branch
// there, or reading it gives an error.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

}  // namespace

// An icon that fails has_pixels is kept as no icon, which makes IconPixmap an empty list.
StatusNotifierItem::StatusNotifierItem(std::string id, const TrayIconSpec& spec)
    : DbusObject(kIntrospection, kInterface),
      id_(std::move(id)),
      icon_(spec.icon && has_pixels(*spec.icon) ? spec.icon : std::nullopt),
      tooltip_(spec.tooltip),
      on_icon_event_(spec.on_icon_event),
      menu_(spec.menu, spec.on_menu_event) {}

// Moves alpha from the end of each pixel to its front: the RGBA bytes 10, 20, 30, 255 become 255,
// 10, 20, 30. The result is a floating value for the caller to consume.
GVariant* StatusNotifierItem::pixmaps(const std::optional<RgbaImage>& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    std::vector<std::uint8_t> argb(icon->pixels.size());
    // The bound skips an incomplete last pixel: with 10 bytes, the pixels at 0 and 4 are converted
    // and bytes 8 and 9 stay zero.
    for (std::size_t p = 0; p + 3 < argb.size(); p += 4) {
      argb[p] = icon->pixels[p + 3];
      argb[p + 1] = icon->pixels[p];
      argb[p + 2] = icon->pixels[p + 1];
      argb[p + 3] = icon->pixels[p + 2];
    }
    // Copies the bytes, so argb may go at the end of this block.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guint8));
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon->width),
                          static_cast<gint32>(icon->height), bytes);
  }
  // Without an icon the list has no entries but still the type a(iiay), as the builder was given
  // the full type.
  return g_variant_builder_end(&list);
}

// The menu goes first, so that its path is already served when a host reads it from the item's
// Menu property. After an error the item may be half exported; LinuxTray then drops the whole
// object.
Result<void, std::string> StatusNotifierItem::export_with_menu(GDBusConnection* connection) {
  if (auto menu = menu_.export_on(connection, kMenuPath); !menu) return menu;
  return export_on(connection, kItemPath);
}

void StatusNotifierItem::method_call(std::string_view name, GVariant*,
                                     GDBusMethodInvocation* invocation) {
  // Answered before the callback runs, so the host does not wait for it, and also when there is no
  // callback. No method declares an out argument, hence the empty reply. This call takes over the
  // invocation, which must not be used after it.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The protocol has no double click: a host calls Activate for the primary action (a left
  // click on most desktops, a double click on some), which is the icon's one action here.
  // The host shows the menu itself from the Menu property, so ContextMenu has nothing to do.
  if (!on_icon_event_) return;
  if (name == "Activate") {
    on_icon_event_(TrayIconEvent::DoubleClick);
  } else if (name == "SecondaryActivate") {
    // The secondary action is reported as a single click, which keeps it apart from Activate.
    // Scroll matches neither branch and gets just the reply.
    on_icon_event_(TrayIconEvent::Click);
  }
}

// Title and ToolTip both come from tooltip_.
GVariant* StatusNotifierItem::property(std::string_view name, GError** error) {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(id_.c_str());
  if (name == "Title") return g_variant_new_string(tooltip_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // Tells the host that the item handles Activate itself and is more than a menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "IconPixmap") return pixmaps(icon_);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps(std::nullopt);
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
      name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "ToolTip") {
    // The tooltip text goes in the third place, the title. The "@" hands over the finished pixmap
    // list, whose floating reference the tuple takes.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), tooltip_.c_str(), "");
  }
  // The name is a view, so its length is passed along instead of relying on a terminator.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %.*s",
              static_cast<int>(name.size()), name.data());
  return nullptr;
}

}  // namespace tavrik::platform
