// A desktop portal for the tests: owns org.freedesktop.portal.Desktop on the session bus and
// answers the Registry, GlobalShortcuts and RemoteDesktop calls as the real frontend does, with
// the rules the product's tests showed the old stand-in too forgiving about:
// - the frontend serves each call on a worker thread of its own, so calls sent together are
//   served in any order: here every call waits a moment, and calls that arrive meanwhile go first
//   (newest first), so a client that does not wait for each answer sees them reordered;
// - org.freedesktop.host.portal.Registry (portal 1.20 and later): Register once per connection,
//   before any other call on it (the first call fixes the connection's id), and only for an id
//   whose desktop entry is installed (Type=Application, its Exec program present);
// - from portal 1.21, GlobalShortcuts.CreateSession refuses a connection without an id;
// - the shortcut desktop behind it (stand_in_shortcut_desktop.h): GNOME or KDE, with the
//   confirmation dialogs they show, answered by the test when it asks to.
// What a compositor would do it does on the X server: the keys a session sends are replayed
// there with XTest, so they reach the focused X window.
//
//   stand_in_portal [--version 1.16|1.20|1.21|1.22] [--desktop gnome|gnome-48|kde-6.3|kde-6.7]
//                   [--ask] [--ask-keyboard]
//                   [--without-global-shortcuts] [--refuse-shortcuts] [--refuse-register N]
//                   [--kde-group NAME=TRIGGER,...] [--bind-tells results,changed,list|none]
//   --ask            shortcut dialogs wait for AnswerShortcutDialogs (else the user confirms)
//   --ask-keyboard   the keyboard permission's dialog waits for AnswerKeyboardDialogs (else the
//                    user allows it at once)
//   --refuse-register N   the first N registrations fail as for an entry the portal cannot see
//   --kde-group      a group an earlier run left in KDE's settings
//   --bind-tells     the ways the desktop tells what a bind that did not answer 0 bound: the
//                    answer's results, a ShortcutsChanged before it, ListShortcuts (default all)
//
// A test drives it through org.tavrik.StandInPortal at /org/tavrik/StandInPortal:
//   Activate(s trigger, b pressed) -> b   Activated/Deactivated wherever the trigger is live
//   Bound() -> as                         the live triggers of open sessions, oldest first: the
//                                         keys the desktop keeps from other applications
//   Keys() -> a(iu)                       every keysym and state a session sent, in serving order
//   RefuseKey(i keysym, b pressed)        the next such key event fails
//   Dialogs() -> u                        how often the keyboard permission was asked for
//   ShortcutDialogs() -> u                how many shortcut confirmation dialogs were shown
//   AnswerShortcutDialogs(b yes) -> u     answers the open ones; how many there were
//   OpenShortcutDialogs() -> as           the shortcuts the open ones ask for, oldest first
//   AnswerKeyboardDialogs(b yes) -> u     answers the open keyboard permission dialogs; how many
//   Groups() -> a{sas}                    the desktop's stored shortcut groups and their keys
//   SettingsWindows() -> u                how often KDE 6.3 opened its shortcut settings
//   RepeatBinds() -> u                    binds asked of a session that had bound already
//   ShortcutSessions() -> u               GlobalShortcuts sessions open now
//   AppIds() -> as                        the ids connections registered, in order
// and, on a KDE desktop, KDE's org.kde.kglobalaccel (allComponents, Component.cleanUp).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "stand_in_shortcut_desktop.h"

namespace {

using tavrik::testing::StandInShortcutDesktop;

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";
// Long enough for a client's calls sent back to back to meet in the window.
constexpr guint kServeDelayMs = 40;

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
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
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
    <method name="RefuseKey"><arg type="i" direction="in"/><arg type="b" direction="in"/></method>
    <method name="Dialogs"><arg type="u" direction="out"/></method>
    <method name="ShortcutDialogs"><arg type="u" direction="out"/></method>
    <method name="AnswerShortcutDialogs"><arg type="b" direction="in"/><arg type="u" direction="out"/></method>
    <method name="OpenShortcutDialogs"><arg type="as" direction="out"/></method>
    <method name="AnswerKeyboardDialogs"><arg type="b" direction="in"/><arg type="u" direction="out"/></method>
    <method name="Groups"><arg type="a{sas}" direction="out"/></method>
    <method name="SettingsWindows"><arg type="u" direction="out"/></method>
    <method name="RepeatBinds"><arg type="u" direction="out"/></method>
    <method name="ShortcutSessions"><arg type="u" direction="out"/></method>
    <method name="AppIds"><arg type="as" direction="out"/></method>
  </interface>
  <interface name="org.kde.KGlobalAccel">
    <method name="allComponents"><arg type="ao" direction="out"/></method>
  </interface>
  <interface name="org.kde.kglobalaccel.Component">
    <method name="cleanUp"><arg type="b" direction="out"/></method>
  </interface>
</node>)xml";

struct Session {
  std::string owner;  // the caller's unique name
  bool keyboard = false;
  std::string restore_token;
  std::uint32_t persist_mode = 0;
  std::uint32_t types = 0;
  bool started = false;
  guint registration = 0;
  // Keys this session holds down, by keycode.
  std::map<KeyCode, int> pressed;
};

// A bind waiting for the user.
struct Dialog {
  std::string sender, request, session;
  std::vector<StandInShortcutDesktop::Shortcut> wanted;
};

// A keyboard session's Start waiting for the user.
struct KeyboardDialog {
  std::string sender, request, session;
};

struct Portal {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* objects = nullptr;
  unsigned version = 122;  // 1.22
  bool ask = false;
  bool ask_keyboard = false;
  bool refuse_shortcuts = false;
  // Where a bind that did not answer 0 tells what it bound.
  bool tells_results = true, tells_changed = true, tells_list = true;
  int refuse_register = 0;
  std::optional<StandInShortcutDesktop> desktop;
  Display* x = nullptr;
  std::map<std::string, std::optional<std::string>> app_ids;  // by sender; set at its first call
  std::vector<std::string> registered;
  std::map<std::string, Session> sessions;  // by path
  std::vector<std::pair<int, unsigned>> keys;
  std::vector<std::pair<int, unsigned>> refused_keys;
  std::map<std::string, std::string> valid_tokens;  // restore token -> the app id it was given to
  std::vector<Dialog> dialogs_open;
  std::vector<KeyboardDialog> keyboard_dialogs_open;
  unsigned dialogs = 0;
  unsigned shortcut_dialogs = 0;
  unsigned next_token = 0;
  std::vector<std::function<void()>> waiting;  // calls not served yet, oldest first
  guint serve_timer = 0;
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

GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// Served in a moment; whatever arrives meanwhile is served first.
void serve_later(std::function<void()> call) {
  portal.waiting.push_back(std::move(call));
  if (portal.serve_timer != 0) g_source_remove(portal.serve_timer);
  portal.serve_timer = g_timeout_add(
      kServeDelayMs,
      [](gpointer) -> gboolean {
        portal.serve_timer = 0;
        auto calls = std::exchange(portal.waiting, {});
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) (*it)();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// The connection's id; its first call other than Register fixes it.
std::string app_id_of(const char* sender) {
  auto& id = portal.app_ids[sender];
  if (!id) id = "";
  return *id;
}

void respond(const std::string& sender, const std::string& request, guint32 response,
             GVariant* results) {
  g_dbus_connection_emit_signal(portal.bus, sender.c_str(), request.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", response, results), nullptr);
}

// A Request object for this call, answered once the method has returned its path.
std::string answer_later(GDBusMethodInvocation* invocation, GVariant* options, guint32 response,
                         GVariant* results) {
  // Taken before the return, which lets the invocation go.
  const std::string sender = g_dbus_method_invocation_get_sender(invocation);
  const std::string path = std::string(kPath) + "/request/" + sender_part(sender.c_str()) + "/" +
                           option_string(options, "handle_token", "t");
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  if (!results) return path;  // answered later still (a dialog)
  struct Answer {
    std::string sender, path;
    guint32 response;
    GVariant* results;
  };
  auto* answer = new Answer{sender, path, response, g_variant_ref_sink(results)};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        respond(a->sender, a->path, a->response, a->results);
        g_variant_unref(a->results);
        delete a;
        return G_SOURCE_REMOVE;
      },
      answer);
  return path;
}

GVariant* shortcut_list(const std::vector<StandInShortcutDesktop::Shortcut>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& shortcut : shortcuts) {
    GVariantBuilder described;
    g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
    const std::string text = shortcut.trigger.empty() ? "" : "Press " + shortcut.trigger;
    g_variant_builder_add(&described, "{sv}", "trigger_description",
                          g_variant_new_string(text.c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", shortcut.id.c_str(),
                          g_variant_builder_end(&described));
  }
  return g_variant_builder_end(&list);
}

GVariant* shortcut_results(const StandInShortcutDesktop::Answer& answer) {
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (answer.response == 0 || (portal.tells_results && !answer.shortcuts.empty())) {
    g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list(answer.shortcuts));
  }
  return g_variant_builder_end(&results);
}

// GNOME tells the session its new set before it answers the bind.
void announce(const std::string& session, const StandInShortcutDesktop::Answer& answer) {
  auto open = portal.sessions.find(session);
  if (!answer.announced || open == portal.sessions.end()) return;
  if (answer.response != 0 && !portal.tells_changed) return;
  g_dbus_connection_emit_signal(
      portal.bus, open->second.owner.c_str(), kPath, kShortcuts, "ShortcutsChanged",
      g_variant_new("(o@a(sa{sv}))", session.c_str(), shortcut_list(answer.shortcuts)), nullptr);
}

// A session's end, by Close or by its program leaving the bus. Like mutter, which releases what
// a remote desktop's virtual keyboard still holds when the session goes, so that a program that
// exits between a press and its release leaves no key down for the next one.
std::map<std::string, Session>::iterator end_session(std::map<std::string, Session>::iterator it) {
  for (const auto& [code, count] : it->second.pressed) {
    XTestFakeKeyEvent(portal.x, code, False, CurrentTime);
  }
  if (!it->second.pressed.empty()) XFlush(portal.x);
  g_dbus_connection_unregister_object(portal.bus, it->second.registration);
  if (portal.desktop) portal.desktop->close(it->first);
  return portal.sessions.erase(it);
}

void session_call(GDBusConnection*, const char*, const char* path, const char*, const char* method,
                  GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Close") != 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  serve_later([path = std::string(path), invocation] {
    auto it = portal.sessions.find(path);
    if (it != portal.sessions.end()) end_session(it);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  });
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

// The frontend looks the id up as a desktop entry, the way GIO reads one.
bool desktop_entry_installed(const std::string& app_id) {
  std::vector<std::string> folders = {g_get_user_data_dir()};
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir) folders.emplace_back(*dir);
  for (const std::string& folder : folders) {
    const std::string path = folder + "/applications/" + app_id + ".desktop";
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) continue;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info) return false;
    g_object_unref(info);
    return true;
  }
  return false;
}

void register_id(GDBusMethodInvocation* invocation, GVariant* parameters) {
  const char* sender = g_dbus_method_invocation_get_sender(invocation);
  const char* app_id = nullptr;
  g_variant_get(parameters, "(&s@a{sv})", &app_id, nullptr);
  auto& known = portal.app_ids[sender];
  if (known) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.portal.Error.Failed",
        "Could not register app ID: Connection already associated with an application ID");
    return;
  }
  if (portal.refuse_register > 0 || !desktop_entry_installed(app_id)) {
    if (portal.refuse_register > 0) --portal.refuse_register;
    const std::string message =
        std::string("Could not register app ID: App info not found for '") + app_id + "'";
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                               message.c_str());
    return;
  }
  known = app_id;
  portal.registered.emplace_back(app_id);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void create_session(GDBusMethodInvocation* invocation, GVariant* options, bool keyboard) {
  const char* sender = g_dbus_method_invocation_get_sender(invocation);
  const std::string app_id = app_id_of(sender);
  if (!keyboard && portal.version >= 121 && app_id.empty()) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.portal.Error.NotAllowed", "An app id is required");
    return;
  }
  const std::string token = option_string(options, "session_handle_token", "s");
  const std::string path = std::string(kPath) + "/session/" + sender_part(sender) + "/" + token;
  if (portal.sessions.contains(path)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                               "A session with this handle is open");
    return;
  }
  Session session;
  session.owner = sender;
  session.keyboard = keyboard;
  session.registration = g_dbus_connection_register_object(
      portal.bus, path.c_str(),
      g_dbus_node_info_lookup_interface(portal.objects, "org.freedesktop.portal.Session"),
      &kSessionCalls, nullptr, nullptr, nullptr);
  portal.sessions[path] = session;
  if (!keyboard) portal.desktop->open(path, app_id.empty() ? "token_" + token : app_id);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
  answer_later(invocation, options, 0, g_variant_builder_end(&results));
}

std::vector<StandInShortcutDesktop::Shortcut> wanted_of(GVariant* list) {
  std::vector<StandInShortcutDesktop::Shortcut> wanted;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* id = nullptr;
  GVariant* shortcut = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &shortcut)) {
    wanted.push_back({id, option_string(shortcut, "preferred_trigger")});
    g_variant_unref(shortcut);
  }
  return wanted;
}

void bind_shortcuts(GDBusMethodInvocation* invocation, GVariant* parameters) {
  const char* path = nullptr;
  GVariant* list = nullptr;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &path, &list, nullptr, &options);
  if (own_session(invocation, path)) {
    const auto wanted = wanted_of(list);
    if (portal.refuse_shortcuts) {
      answer_later(invocation, options, 1, empty_results());
    } else if (!portal.desktop->to_confirm(path, wanted).empty()) {
      ++portal.shortcut_dialogs;
      if (portal.ask) {
        const std::string sender = g_dbus_method_invocation_get_sender(invocation);
        const std::string request = answer_later(invocation, options, 0, nullptr);
        portal.dialogs_open.push_back({sender, request, path, wanted});
      } else {
        const auto answer = portal.desktop->bind(path, wanted, true);
        announce(path, answer);
        answer_later(invocation, options, answer.response, shortcut_results(answer));
      }
    } else {
      const auto answer = portal.desktop->bind(path, wanted, true);
      announce(path, answer);
      answer_later(invocation, options, answer.response, shortcut_results(answer));
    }
  }
  g_variant_unref(list);
  g_variant_unref(options);
}

void list_shortcuts(GDBusMethodInvocation* invocation, GVariant* parameters) {
  const char* path = nullptr;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&o@a{sv})", &path, &options);
  if (own_session(invocation, path)) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    auto listed = portal.desktop->list(path);
    if (!portal.tells_list) listed.clear();
    g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list(listed));
    answer_later(invocation, options, 0, g_variant_builder_end(&results));
  }
  g_variant_unref(options);
}

void select_devices(GDBusMethodInvocation* invocation, GVariant* parameters) {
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
}

// The keyboard granted to a session: its answer's results.
GVariant* grant_keyboard(Session& session) {
  session.started = true;
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(session.types & 1));
  if (session.persist_mode == 2) {
    const std::string fresh = "grant-" + std::to_string(++portal.next_token);
    portal.valid_tokens[fresh] = app_id_of(session.owner.c_str());
    g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(fresh.c_str()));
  }
  return g_variant_builder_end(&results);
}

void start(GDBusMethodInvocation* invocation, GVariant* parameters) {
  const char* path = nullptr;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&o&s@a{sv})", &path, nullptr, &options);
  if (Session* session = own_session(invocation, path)) {
    // A token is good for one restore, by the application it was given to: the portal hands out
    // a new one each time.
    const std::string app_id = app_id_of(session->owner.c_str());
    auto token = portal.valid_tokens.find(session->restore_token);
    if (token != portal.valid_tokens.end() && token->second == app_id) {
      portal.valid_tokens.erase(token);
      answer_later(invocation, options, 0, grant_keyboard(*session));
    } else {
      ++portal.dialogs;
      if (portal.ask_keyboard) {
        const std::string sender = g_dbus_method_invocation_get_sender(invocation);
        const std::string request = answer_later(invocation, options, 0, nullptr);
        portal.keyboard_dialogs_open.push_back({sender, request, path});
      } else {
        answer_later(invocation, options, 0, grant_keyboard(*session));
      }
    }
  }
  g_variant_unref(options);
}

void notify_keysym(GDBusMethodInvocation* invocation, GVariant* parameters) {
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
  auto refused = std::ranges::find(portal.refused_keys, std::pair<int, unsigned>(keysym, state));
  if (refused != portal.refused_keys.end()) {
    portal.refused_keys.erase(refused);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                               "the compositor dropped the key");
    return;
  }
  portal.keys.emplace_back(keysym, state);
  const KeyCode code = XKeysymToKeycode(portal.x, static_cast<KeySym>(keysym));
  if (state) {
    ++session->pressed[code];
  } else if (auto held = session->pressed.find(code);
             held != session->pressed.end() && --held->second <= 0) {
    session->pressed.erase(held);
  }
  XTestFakeKeyEvent(portal.x, code, state ? True : False, CurrentTime);
  XFlush(portal.x);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void serve(const std::string& interface, const std::string& method, GVariant* parameters,
           GDBusMethodInvocation* invocation) {
  if (interface == kRegistry) return register_id(invocation, parameters);
  app_id_of(g_dbus_method_invocation_get_sender(invocation));
  const bool shortcuts = interface == kShortcuts;
  if (method == "CreateSession") {
    GVariant* options = g_variant_get_child_value(parameters, 0);
    create_session(invocation, options, !shortcuts);
    g_variant_unref(options);
  } else if (method == "BindShortcuts") {
    bind_shortcuts(invocation, parameters);
  } else if (method == "ListShortcuts") {
    list_shortcuts(invocation, parameters);
  } else if (method == "SelectDevices") {
    select_devices(invocation, parameters);
  } else if (method == "Start") {
    start(invocation, parameters);
  } else if (method == "NotifyKeyboardKeysym") {
    notify_keysym(invocation, parameters);
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.NotSupported", "not offered by this stand-in");
  }
}

void portal_call(GDBusConnection*, const char*, const char*, const char* interface,
                 const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer) {
  serve_later([interface = std::string(interface), method = std::string(method),
               parameters = g_variant_ref(parameters), invocation] {
    serve(interface, method, parameters, invocation);
    g_variant_unref(parameters);
  });
}

GVariant* portal_property(GDBusConnection*, const char*, const char*, const char* interface,
                          const char* property, GError**, gpointer) {
  if (std::strcmp(property, "AvailableDeviceTypes") == 0) return g_variant_new_uint32(1);
  if (std::strcmp(interface, kShortcuts) == 0) {
    return g_variant_new_uint32(portal.desktop->version());
  }
  return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kPortalCalls = {portal_call, portal_property, nullptr, {}};

unsigned answer_dialogs(bool yes) {
  auto open = std::exchange(portal.dialogs_open, {});
  for (const Dialog& dialog : open) {
    const auto answer = portal.desktop->bind(dialog.session, dialog.wanted, yes);
    announce(dialog.session, answer);
    GVariant* results = shortcut_results(answer);
    respond(dialog.sender, dialog.request, answer.response, results);
  }
  return static_cast<unsigned>(open.size());
}

unsigned answer_keyboard_dialogs(bool yes) {
  auto open = std::exchange(portal.keyboard_dialogs_open, {});
  for (const KeyboardDialog& dialog : open) {
    auto session = portal.sessions.find(dialog.session);
    if (yes && session != portal.sessions.end()) {
      respond(dialog.sender, dialog.request, 0, grant_keyboard(session->second));
    } else {
      respond(dialog.sender, dialog.request, 1, empty_results());
    }
  }
  return static_cast<unsigned>(open.size());
}

void control_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  auto reply_u = [&](unsigned value) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", value));
  };
  if (name == "Activate") {
    const char* trigger = nullptr;
    gboolean pressed = FALSE;
    g_variant_get(parameters, "(&sb)", &trigger, &pressed);
    const auto holders = portal.desktop->holders(trigger);
    for (const auto& [session, id] : holders) {
      g_dbus_connection_emit_signal(portal.bus, portal.sessions.at(session).owner.c_str(), kPath,
                                    kShortcuts, pressed ? "Activated" : "Deactivated",
                                    g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(),
                                                  guint64(g_get_monotonic_time()), empty_results()),
                                    nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", !holders.empty()));
  } else if (name == "Bound" || name == "AppIds" || name == "OpenShortcutDialogs") {
    std::vector<std::string> items;
    if (name == "Bound") items = portal.desktop->active();
    if (name == "AppIds") items = portal.registered;
    if (name == "OpenShortcutDialogs") {
      for (const Dialog& dialog : portal.dialogs_open) {
        for (const auto& shortcut : dialog.wanted) items.push_back(shortcut.trigger);
      }
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& item : items) g_variant_builder_add(&list, "s", item.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
  } else if (name == "Keys") {
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("a(iu)"));
    for (const auto& [keysym, state] : portal.keys) {
      g_variant_builder_add(&keys, "(iu)", keysym, state);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(iu))", &keys));
  } else if (name == "RefuseKey") {
    gint32 keysym = 0;
    gboolean pressed = FALSE;
    g_variant_get(parameters, "(ib)", &keysym, &pressed);
    portal.refused_keys.emplace_back(keysym, pressed ? 1u : 0u);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Dialogs") {
    reply_u(portal.dialogs);
  } else if (name == "ShortcutDialogs") {
    reply_u(portal.shortcut_dialogs);
  } else if (name == "AnswerShortcutDialogs") {
    gboolean yes = FALSE;
    g_variant_get(parameters, "(b)", &yes);
    reply_u(answer_dialogs(yes));
  } else if (name == "AnswerKeyboardDialogs") {
    gboolean yes = FALSE;
    g_variant_get(parameters, "(b)", &yes);
    reply_u(answer_keyboard_dialogs(yes));
  } else if (name == "SettingsWindows") {
    reply_u(portal.desktop->settings_windows());
  } else if (name == "RepeatBinds") {
    reply_u(portal.desktop->repeat_binds());
  } else if (name == "ShortcutSessions") {
    reply_u(static_cast<unsigned>(std::ranges::count_if(
        portal.sessions, [](const auto& entry) { return !entry.second.keyboard; })));
  } else if (name == "Groups") {
    GVariantBuilder groups;
    g_variant_builder_init(&groups, G_VARIANT_TYPE("a{sas}"));
    for (const auto& [group, triggers] : portal.desktop->groups()) {
      GVariantBuilder keys;
      g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
      for (const std::string& trigger : triggers)
        g_variant_builder_add(&keys, "s", trigger.c_str());
      g_variant_builder_add(&groups, "{sas}", group.c_str(), &keys);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sas})", &groups));
  }
}

const GDBusInterfaceVTable kControlCalls = {control_call, nullptr, nullptr, {}};

// KDE's kglobalaccel: the list of groups, and cleanUp at /component/<group>.
void kglobalaccel_call(GDBusConnection*, const char*, const char* path, const char*,
                       const char* method, GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "allComponents") {
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    for (const auto& [group, triggers] : portal.desktop->groups()) {
      const std::string component = "/component/" + group;
      if (g_variant_is_object_path(component.c_str())) {
        g_variant_builder_add(&paths, "o", component.c_str());
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ao)", &paths));
  } else if (name == "cleanUp") {
    const std::string group = std::string(path).substr(std::strlen("/component/"));
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(b)", portal.desktop->clean_up(group)));
  }
}

const GDBusInterfaceVTable kKGlobalAccelCalls = {kglobalaccel_call, nullptr, nullptr, {}};

GDBusInterfaceInfo** component_interfaces(GDBusConnection*, const char*, const char*,
                                          const char* node, gpointer) {
  if (!node) return nullptr;
  auto** infos = g_new0(GDBusInterfaceInfo*, 2);
  infos[0] = g_dbus_interface_info_ref(
      g_dbus_node_info_lookup_interface(portal.objects, "org.kde.kglobalaccel.Component"));
  return infos;
}

const GDBusInterfaceVTable* component_dispatch(GDBusConnection*, const char*, const char*,
                                               const char*, const char*, gpointer*, gpointer) {
  return &kKGlobalAccelCalls;
}

const GDBusSubtreeVTable kComponents = {nullptr, component_interfaces, component_dispatch, {}};

// The frontend closes the sessions of a program that leaves the bus, as it does at its exit.
void on_name_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* parameters, gpointer) {
  const char* name = nullptr;
  const char* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &new_owner);
  if (name[0] != ':' || new_owner[0] != '\0') return;
  for (auto it = portal.sessions.begin(); it != portal.sessions.end();) {
    if (it->second.owner != name) {
      ++it;
      continue;
    }
    it = end_session(it);
  }
  portal.app_ids.erase(name);
}

bool parse_version(const std::string& text) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(text.c_str(), "%u.%u", &major, &minor) != 2) return false;
  portal.version = major * 100 + minor;
  return true;
}

// "token_tavrik1=F9,Escape"
void seed_group(const std::string& text) {
  const auto equals = text.find('=');
  if (equals == std::string::npos) return;
  std::vector<StandInShortcutDesktop::Shortcut> shortcuts;
  std::string rest = text.substr(equals + 1);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string trigger = rest.substr(0, comma);
    shortcuts.push_back({trigger, trigger});
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  portal.desktop->seed(text.substr(0, equals), std::move(shortcuts));
}

}  // namespace

int main(int argc, char** argv) {
  bool global_shortcuts = true;
  auto kind = StandInShortcutDesktop::Kind::Gnome;
  std::vector<std::string> groups;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string next = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--without-global-shortcuts") {
      global_shortcuts = false;
    } else if (arg == "--refuse-shortcuts") {
      portal.refuse_shortcuts = true;
    } else if (arg == "--ask") {
      portal.ask = true;
    } else if (arg == "--ask-keyboard") {
      portal.ask_keyboard = true;
    } else if (arg == "--version" && parse_version(next)) {
      ++i;
    } else if (arg == "--desktop" && StandInShortcutDesktop::kind_named(next)) {
      kind = *StandInShortcutDesktop::kind_named(next);
      ++i;
    } else if (arg == "--refuse-register" && !next.empty()) {
      portal.refuse_register = std::atoi(next.c_str());
      ++i;
    } else if (arg == "--bind-tells" && !next.empty()) {
      portal.tells_results = next.find("results") != std::string::npos;
      portal.tells_changed = next.find("changed") != std::string::npos;
      portal.tells_list = next.find("list") != std::string::npos;
      ++i;
    } else if (arg == "--kde-group" && !next.empty()) {
      groups.push_back(next);
      ++i;
    } else {
      std::fprintf(stderr, "stand_in_portal: unknown option %s\n", arg.c_str());
      return 1;
    }
  }
  portal.desktop.emplace(kind);
  for (const std::string& group : groups) seed_group(group);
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
    const std::string name = (*info)->name;
    if (!global_shortcuts && name == kShortcuts) continue;
    if (portal.version < 120 && name == kRegistry) continue;
    g_dbus_connection_register_object(portal.bus, kPath, *info, &kPortalCalls, nullptr, nullptr,
                                      nullptr);
  }
  g_dbus_connection_register_object(
      portal.bus, "/org/tavrik/StandInPortal",
      g_dbus_node_info_lookup_interface(portal.objects, "org.tavrik.StandInPortal"), &kControlCalls,
      nullptr, nullptr, nullptr);
  if (kind == StandInShortcutDesktop::Kind::Kde63 || kind == StandInShortcutDesktop::Kind::Kde67) {
    g_dbus_connection_register_object(
        portal.bus, "/kglobalaccel",
        g_dbus_node_info_lookup_interface(portal.objects, "org.kde.KGlobalAccel"),
        &kKGlobalAccelCalls, nullptr, nullptr, nullptr);
    g_dbus_connection_register_subtree(portal.bus, "/component", &kComponents,
                                       G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, nullptr,
                                       nullptr, nullptr);
    g_bus_own_name_on_connection(portal.bus, "org.kde.kglobalaccel", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 nullptr, nullptr, nullptr, nullptr);
  }
  g_dbus_connection_signal_subscribe(portal.bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                     "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, nullptr,
                                     nullptr);
  // Owned last: a client that sees the name finds every object in place.
  g_bus_own_name_on_connection(
      portal.bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const char*, gpointer) { std::exit(2); }, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Stopped, the desktop ends its sessions as a compositor does when it quits.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer loop) {
        for (auto it = portal.sessions.begin(); it != portal.sessions.end();) it = end_session(it);
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}
