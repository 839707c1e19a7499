#include "realdesktop/shortcut_groups.h"

#include <gio/gio.h>

#include "realdesktop/bus_call.h"

namespace tavrik::realdesktop {
namespace {

Result<GVariant*, std::string> call(const std::string& path, const char* interface,
                                    const char* method, const GVariantType* answer,
                                    GVariant* parameters = nullptr) {
  return session_bus_call("org.kde.kglobalaccel", path, interface, method, parameters, answer,
                          std::string(method) + " failed: ");
}

}  // namespace

Result<std::vector<std::string>, std::string> shortcut_groups() {
  GVariant* answer =
      TRY(call("/kglobalaccel", "org.kde.KGlobalAccel", "allComponents", G_VARIANT_TYPE("(ao)")));
  std::vector<std::string> groups;
  GVariantIter* paths = nullptr;
  g_variant_get(answer, "(ao)", &paths);
  const char* path = nullptr;
  const std::string prefix = "/component/";
  while (g_variant_iter_next(paths, "&o", &path)) {
    std::string name = path;
    if (name.starts_with(prefix)) name = name.substr(prefix.size());
    groups.push_back(name);
  }
  g_variant_iter_free(paths);
  g_variant_unref(answer);
  return groups;
}

Result<std::vector<std::string>, std::string> group_keys(const std::string& group) {
  // Each entry: unique and friendly names of the shortcut and of its group, the context's names,
  // then the active and the default key codes.
  GVariant* answer = TRY(
      call("/component/" + group, "org.kde.kglobalaccel.Component", "allShortcutInfos", nullptr));
  std::vector<std::string> keys;
  GVariant* infos = g_variant_get_child_value(answer, 0);
  const gsize count = g_variant_n_children(infos);
  for (gsize i = 0; i < count; ++i) {
    GVariant* info = g_variant_get_child_value(infos, i);
    const char* name = nullptr;
    g_variant_get_child(info, 0, "&s", &name);
    GVariant* active = g_variant_get_child_value(info, 6);
    gchar* printed = g_variant_print(active, FALSE);
    const std::string text = std::string(name) + "=" + printed;
    g_free(printed);
    keys.push_back(text);
    g_variant_unref(active);
    g_variant_unref(info);
  }
  g_variant_unref(infos);
  g_variant_unref(answer);
  return keys;
}

Result<void, std::string> leave_inactive_shortcut(const std::string& group,
                                                  const std::string& shortcut, int key) {
  const auto action_id = [&] {
    const char* names[] = {group.c_str(), shortcut.c_str(), group.c_str(), shortcut.c_str()};
    return g_variant_new_strv(names, 4);
  };
  g_variant_unref(TRY(call("/kglobalaccel", "org.kde.KGlobalAccel", "doRegister", nullptr,
                           g_variant_new("(@as)", action_id()))));
  // Held as a running program holds it (SetPresent), the key taken as given (NoAutoloading); a
  // key sequence travels as four key codes.
  constexpr guint32 kSetPresentNoAutoloading = 0x2 | 0x4;
  g_variant_unref(TRY(call("/kglobalaccel", "org.kde.KGlobalAccel", "setShortcutKeys", nullptr,
                           g_variant_new_parsed("(%@as, [([%i, 0, 0, 0],)], %u)", action_id(), key,
                                                kSetPresentNoAutoloading))));
  // The program is gone: the shortcut stays in the group, without its key grabbed.
  g_variant_unref(TRY(call("/kglobalaccel", "org.kde.KGlobalAccel", "setInactive", nullptr,
                           g_variant_new("(@as)", action_id()))));
  return {};
}

}  // namespace tavrik::realdesktop
