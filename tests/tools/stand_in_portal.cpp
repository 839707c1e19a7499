// A desktop portal for the tests: owns org.freedesktop.portal.Desktop on the session bus and
// answers the GlobalShortcuts and RemoteDesktop calls as the published interfaces describe them
// (a Request object per call, answered through its Response signal; Session objects named after
// the caller's handle tokens). What a compositor would do it does on the X server: the keys a
// session sends are replayed there with XTest, so they reach the focused X window.
//
//   stand_in_portal [--without-global-shortcuts] [--refuse-shortcuts]
//
// A test drives it through org.tavrik.StandInPortal at /org/tavrik/StandInPortal:
//   Activate(s trigger, b pressed) -> b   Activated/Deactivated for the bound shortcut
//   Bound() -> as                         the triggers bound in open sessions, oldest first
//   Keys() -> a(iu)                       every keysym and state a session sent
//   Dialogs() -> u                        how often the keyboard permission was asked for
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

constexpr const char* kPortalXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

constexpr const char* kObjectsXml = R"xml(<node>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/>
    <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal></interface>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/></interface>
  <interface name="org.tavrik.StandInPortal">
    <method name="Activate"><arg type="s" direction="in"/><arg type="b" direction="in"/><arg type="b" direction="out"/></method>
    <method name="Bound"><arg type="as" direction="out"/></method>
    <method name="Keys"><arg type="a(iu)" direction="out"/></method>
    <method name="Dialogs"><arg type="u" direction="out"/></method>
  </interface>
</node>)xml";

struct Session {
  std::string owner;  // the caller's unique name
  bool keyboard = false;
  std::string restore_token;
  std::uint32_t persist_mode = 0;
  std::uint32_t types = 0;
  bool started = false;
  std::vector<std::pair<std::string, std::string>> shortcuts;  // id, trigger
  guint registration = 0;
};

struct Portal {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* objects = nullptr;
  bool refuse_shortcuts = false;
  Display* x = nullptr;
  std::map<std::string, Session> sessions;  // by path, in creation order of their names
  std::vector<std::string> session_order;
  std::vector<std::pair<int, unsigned>> keys;
  std::set<std::string> valid_tokens;
  unsigned dialogs = 0;
  unsigned next_token = 0;
};

Portal portal;

std::string sender_part(const char* sender) {
  std::string part = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  return part;
}

std::string option_string(GVariant* options, const char* key, const char* fallback = "") {
  const char* value = nullptr;
  return g_variant_lookup(options, key, "&s", &value) ? value : fallback;
}

// A Request object for this call, answered once the method has returned its path.
std::string answer_later(GDBusMethodInvocation* invocation, GVariant* options, guint32 response,
                         GVariant* results) {
  const char* sender = g_dbus_method_invocation_get_sender(invocation);
  const std::string path = std::string(kPath) + "/request/" + sender_part(sender) + "/" +
                           option_string(options, "handle_token", "t");
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  struct Answer {
    std::string sender, path;
    guint32 response;
    GVariant* results;
  };
  auto* answer = new Answer{sender, path, response, g_variant_ref_sink(results)};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        g_dbus_connection_emit_signal(portal.bus, a->sender.c_str(), a->path.c_str(),
                                      "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", a->response, a->results), nullptr);
        g_variant_unref(a->results);
        delete a;
        return G_SOURCE_REMOVE;
      },
      answer);
  return path;
}

GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

void session_call(GDBusConnection*, const char*, const char* path, const char*, const char* method,
                  GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Close") == 0) {
    auto it = portal.sessions.find(path);
    if (it != portal.sessions.end()) {
      g_dbus_connection_unregister_object(portal.bus, it->second.registration);
      portal.sessions.erase(it);
      std::erase(portal.session_order, path);
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* session_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GError**, gpointer) {
  return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kSessionCalls = {session_call, session_property, nullptr, {}};

Session* own_session(GDBusMethodInvocation* invocation, const char* path) {
  auto it = portal.sessions.find(path);
  if (it == portal.sessions.end() ||
      it->second.owner != g_dbus_method_invocation_get_sender(invocation)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "no such session");
    return nullptr;
  }
  return &it->second;
}

void create_session(GDBusMethodInvocation* invocation, GVariant* options, bool keyboard) {
  const char* sender = g_dbus_method_invocation_get_sender(invocation);
  const std::string path = std::string(kPath) + "/session/" + sender_part(sender) + "/" +
                           option_string(options, "session_handle_token", "s");
  Session session;
  session.owner = sender;
  session.keyboard = keyboard;
  session.registration = g_dbus_connection_register_object(
      portal.bus, path.c_str(),
      g_dbus_node_info_lookup_interface(portal.objects, "org.freedesktop.portal.Session"),
      &kSessionCalls, nullptr, nullptr, nullptr);
  portal.sessions[path] = session;
  portal.session_order.push_back(path);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
  answer_later(invocation, options, 0, g_variant_builder_end(&results));
}

void portal_call(GDBusConnection*, const char*, const char*, const char* interface,
                 const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer) {
  const bool shortcuts = std::strcmp(interface, "org.freedesktop.portal.GlobalShortcuts") == 0;
  const std::string name = method;
  if (name == "CreateSession") {
    GVariant* options = g_variant_get_child_value(parameters, 0);
    create_session(invocation, options, !shortcuts);
    g_variant_unref(options);
  } else if (name == "BindShortcuts") {
    const char* path = nullptr;
    GVariant* list = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &path, &list, nullptr, &options);
    if (Session* session = own_session(invocation, path)) {
      if (portal.refuse_shortcuts) {
        answer_later(invocation, options, 1, empty_results());
      } else {
        GVariantBuilder bound;
        g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const char* id = nullptr;
        GVariant* shortcut = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &shortcut)) {
          const std::string trigger = option_string(shortcut, "preferred_trigger");
          session->shortcuts.emplace_back(id, trigger);
          GVariantBuilder described;
          g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
          const std::string text = "Press " + trigger;
          g_variant_builder_add(&described, "{sv}", "trigger_description",
                                g_variant_new_string(text.c_str()));
          g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_builder_end(&described));
          g_variant_unref(shortcut);
        }
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
        answer_later(invocation, options, 0, g_variant_builder_end(&results));
      }
    }
    g_variant_unref(list);
    g_variant_unref(options);
  } else if (name == "SelectDevices") {
    const char* path = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a{sv})", &path, &options);
    if (Session* session = own_session(invocation, path)) {
      session->restore_token = option_string(options, "restore_token");
      g_variant_lookup(options, "persist_mode", "u", &session->persist_mode);
      g_variant_lookup(options, "types", "u", &session->types);
      answer_later(invocation, options, 0, empty_results());
    }
    g_variant_unref(options);
  } else if (name == "Start") {
    const char* path = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o&s@a{sv})", &path, nullptr, &options);
    if (Session* session = own_session(invocation, path)) {
      // A token is good for one restore: the portal hands out a new one each time.
      if (!portal.valid_tokens.erase(session->restore_token)) ++portal.dialogs;
      session->started = true;
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(session->types & 1));
      if (session->persist_mode == 2) {
        const std::string token = "grant-" + std::to_string(++portal.next_token);
        portal.valid_tokens.insert(token);
        g_variant_builder_add(&results, "{sv}", "restore_token",
                              g_variant_new_string(token.c_str()));
      }
      answer_later(invocation, options, 0, g_variant_builder_end(&results));
    }
    g_variant_unref(options);
  } else if (name == "NotifyKeyboardKeysym") {
    const char* path = nullptr;
    gint32 keysym = 0;
    guint32 state = 0;
    g_variant_get(parameters, "(&o@a{sv}iu)", &path, nullptr, &keysym, &state);
    Session* session = own_session(invocation, path);
    if (!session) return;
    if (!session->started || !(session->types & 1)) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.NotAllowed", "no keyboard in this session");
      return;
    }
    portal.keys.emplace_back(keysym, state);
    const KeyCode code = XKeysymToKeycode(portal.x, static_cast<KeySym>(keysym));
    XTestFakeKeyEvent(portal.x, code, state ? True : False, CurrentTime);
    XFlush(portal.x);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.NotSupported", "not offered by this stand-in");
  }
}

GVariant* portal_property(GDBusConnection*, const char*, const char*, const char*,
                          const char* property, GError**, gpointer) {
  if (std::strcmp(property, "AvailableDeviceTypes") == 0) return g_variant_new_uint32(1);
  return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kPortalCalls = {portal_call, portal_property, nullptr, {}};

void control_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Activate") {
    const char* trigger = nullptr;
    gboolean pressed = FALSE;
    g_variant_get(parameters, "(&sb)", &trigger, &pressed);
    // The newest binding of the trigger, as a desktop delivers a key to one owner.
    for (auto it = portal.session_order.rbegin(); it != portal.session_order.rend(); ++it) {
      const Session& session = portal.sessions.at(*it);
      for (const auto& [id, bound] : session.shortcuts) {
        if (bound != trigger) continue;
        g_dbus_connection_emit_signal(
            portal.bus, session.owner.c_str(), kPath, "org.freedesktop.portal.GlobalShortcuts",
            pressed ? "Activated" : "Deactivated",
            g_variant_new("(ost@a{sv})", it->c_str(), id.c_str(), guint64(g_get_monotonic_time()),
                          empty_results()),
            nullptr);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
        return;
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "Bound") {
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("as"));
    for (const std::string& path : portal.session_order) {
      for (const auto& [id, trigger] : portal.sessions.at(path).shortcuts) {
        g_variant_builder_add(&bound, "s", trigger.c_str());
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &bound));
  } else if (name == "Keys") {
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("a(iu)"));
    for (const auto& [keysym, state] : portal.keys)
      g_variant_builder_add(&keys, "(iu)", keysym, state);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(iu))", &keys));
  } else if (name == "Dialogs") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", portal.dialogs));
  }
}

const GDBusInterfaceVTable kControlCalls = {control_call, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  bool global_shortcuts = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--without-global-shortcuts") global_shortcuts = false;
    if (arg == "--refuse-shortcuts") portal.refuse_shortcuts = true;
  }
  portal.x = XOpenDisplay(nullptr);
  if (!portal.x) {
    std::fprintf(stderr, "stand_in_portal: no X display\n");
    return 1;
  }
  GError* error = nullptr;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!portal.bus) {
    std::fprintf(stderr, "stand_in_portal: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* interfaces = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  portal.objects = g_dbus_node_info_new_for_xml(kObjectsXml, nullptr);
  for (GDBusInterfaceInfo** info = interfaces->interfaces; *info; ++info) {
    if (!global_shortcuts &&
        std::strcmp((*info)->name, "org.freedesktop.portal.GlobalShortcuts") == 0) {
      continue;
    }
    g_dbus_connection_register_object(portal.bus, kPath, *info, &kPortalCalls, nullptr, nullptr,
                                      nullptr);
  }
  g_dbus_connection_register_object(
      portal.bus, "/org/tavrik/StandInPortal",
      g_dbus_node_info_lookup_interface(portal.objects, "org.tavrik.StandInPortal"), &kControlCalls,
      nullptr, nullptr, nullptr);
  // Owned last: a client that sees the name finds every object in place.
  g_bus_own_name_on_connection(
      portal.bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const char*, gpointer) { std::exit(2); }, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
