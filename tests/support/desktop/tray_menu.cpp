/*
 * Reads a tray menu and clicks in it with two separate bus calls: menu_item_ids turns the layout
 * into a map from label to id, and click_menu_item sends one such id back as an event. No state is
 * kept between the calls.
 */
#include "support/desktop/tray_menu.h"

#include "base/result.h"
#include "support/desktop/bus_calls.h"

namespace tavrik::testing {

namespace {
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
}

std::map<std::string, gint32> menu_item_ids(GDBusConnection* bus, const std::string& service,
                                            const std::string& menu_path) {
  std::map<std::string, gint32> ids;
  // Parent 0 is the root, depth -1 asks for all levels, and an empty name list for all properties.
  // The reply is (revision, root node), so child 1 is the root, and child 2 of that node holds its
  // children.
  auto layout = call_method(bus, service, menu_path, kMenuInterface, "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!layout) return ids;
  GVariant* root = g_variant_get_child_value(layout->get(), 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* node = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(node, "(i@a{sv}av)", &id, &props, nullptr);
    const char* label = nullptr;
    // Items without a text label are left out, and of two equal labels the later id wins. The "&s"
    // label points into props, so props is released only afterwards.
    if (g_variant_lookup(props, "label", "&s", &label)) ids[label] = id;
    g_variant_unref(props);
    g_variant_unref(node);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return ids;
}

Result<void, std::string> click_menu_item(GDBusConnection* bus, const std::string& service,
                                          const std::string& menu_path, gint32 id) {
  auto answer = call_method(bus, service, menu_path, kMenuInterface, "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace tavrik::testing
