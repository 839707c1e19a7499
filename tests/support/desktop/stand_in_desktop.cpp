/*
 * Brings up a compositor and a portal as child processes, then questions the portal over the
 * session bus. The constructor works in steps, each waiting for the last: weston's socket file,
 * the bus connection, the portal's bus name. A step that fails leaves its reason in error_ and
 * ends the constructor early. The query methods go through control() and unpack the reply's tuple;
 * a call that fails reads as false, zero or an empty container, so it looks the same as an empty
 * answer.
 */
#include "support/desktop/stand_in_desktop.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "base/result.h"
#include "support/file_watch.h"

namespace tavrik::testing {
namespace {

// Both the name waited for at the start and the one control() calls.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";

// Returns null and fills `error` when the program cannot be started. Only its standard output is
// silenced, so what it writes to standard error still shows in the test's output.
GSubprocess* spawn(const std::vector<std::string>& argv, std::string& error) {
  std::vector<const char*> args;
  for (const std::string& arg : argv) args.push_back(arg.c_str());
  // The array borrows the strings of argv and must end with a null pointer.
  args.push_back(nullptr);
  GError* raw = nullptr;
  GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &raw);
  if (!process) {
    error = argv[0] + ": " + raw->message;
    g_error_free(raw);
  }
  return process;
}

// Takes the pointer by reference to clear it, and accepts null, which is what a constructor that
// returned early leaves behind. It blocks until the process has exited.
void stop(GSubprocess*& process) {
  if (!process) return;
  // Asked to end, a stand-in ends its sessions first: no key of theirs stays down.
  g_subprocess_send_signal(process, SIGTERM);
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
  process = nullptr;
}

}  // namespace

// The process id keeps test processes that run at the same time from sharing a socket: process
// 4242 gets tavrik-wayland-4242.
StandInDesktop::StandInDesktop(std::vector<std::string> portal_args, bool with_portal)
    : socket_("tavrik-wayland-" + std::to_string(::getpid())) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime) {
    error_ = "no XDG_RUNTIME_DIR";
    return;
  }
  const std::filesystem::path socket_path = std::filesystem::path(runtime) / socket_;
  {
    // Made before weston starts, so that the socket cannot appear between the start and the watch.
    FileWatch watch(socket_path);
    compositor_ = spawn({"weston", "--backend=headless-backend.so", "--socket=" + socket_,
                         "--idle-time=0", "--no-config"},
                        error_);
    if (!compositor_) return;
    watch.wait_until([&](const std::string&) { return std::filesystem::exists(socket_path); });
  }
  bus_ = connect_session_bus();
  if (!bus_) {
    error_ = "no session bus";
    return;
  }
  if (!with_portal) return;
  // The program's own path has to come first, as argv[0], ahead of the caller's options.
  portal_args.insert(portal_args.begin(), TAVRIK_BINARY_DIR "/tests/tools/stand_in_portal");
  portal_ = spawn(portal_args, error_);
  if (!portal_) return;
  // The stand-in takes its name last, once its objects are in place.
  bool owned = false;
  // GLib also reports a name that is already owned when the watch begins, so a portal that is
  // quick to take it is not missed. The callback runs from the main loop, hence the iteration
  // below.
  const guint watch = g_bus_watch_name_on_connection(
      bus_.get(), kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer seen) {
        *static_cast<bool*>(seen) = true;
      },
      nullptr, &owned, nullptr);
  iterate_until([&] { return owned; });
  // The watch holds the address of the local `owned`, so it must end before the constructor
  // returns.
  g_bus_unwatch_name(watch);
}

StandInDesktop::~StandInDesktop() {
  // Reverse of the starting order: the portal ends while the compositor still runs.
  stop(portal_);
  stop(compositor_);
}

std::vector<std::pair<std::string, std::string>> StandInDesktop::env() const {
  return {{"WAYLAND_DISPLAY", socket_}, {"XDG_SESSION_TYPE", "wayland"}};
}

Result<Variant, std::string> StandInDesktop::control(const char* method, GVariant* parameters) {
  return call_method(bus_.get(), kPortal, "/org/tavrik/StandInPortal", "org.tavrik.StandInPortal",
                     method, parameters);
}

// False also when the call itself fails, not just when the trigger is unknown.
bool StandInDesktop::activate(const std::string& trigger, bool pressed) {
  auto reply = control("Activate", g_variant_new("(sb)", trigger.c_str(), pressed));
  if (!reply) return false;
  gboolean found = FALSE;
  g_variant_get(reply->get(), "(b)", &found);
  return found;
}

// A press that finds no session is not followed by a release.
bool StandInDesktop::tap(const std::string& trigger) {
  return activate(trigger, true) && activate(trigger, false);
}

// Each entry is a keysym and a state, where any state but 0 means down: (65, 1) becomes {65, true}
// and (65, 0) becomes {65, false}.
std::vector<PortalKey> StandInDesktop::keys() {
  std::vector<PortalKey> keys;
  auto reply = control("Keys", nullptr);
  if (!reply) return keys;
  GVariantIter* iter = nullptr;
  g_variant_get(reply->get(), "(a(iu))", &iter);
  gint32 keysym = 0;
  guint32 state = 0;
  while (g_variant_iter_next(iter, "(iu)", &keysym, &state)) keys.push_back({keysym, state != 0});
  g_variant_iter_free(iter);
  return keys;
}

// Only whether the call got through; the reply's content is not read.
bool StandInDesktop::refuse_key(PortalKey key) {
  return control("RefuseKey", g_variant_new("(ib)", key.keysym, key.pressed)).has_value();
}

// For methods that answer a single unsigned number, with or without parameters.
std::uint32_t StandInDesktop::count(const char* method, GVariant* parameters) {
  auto reply = control(method, parameters);
  if (!reply) return 0;
  guint32 count = 0;
  g_variant_get(reply->get(), "(u)", &count);
  return count;
}

std::uint32_t StandInDesktop::dialogs() { return count("Dialogs", nullptr); }
std::uint32_t StandInDesktop::shortcut_dialogs() { return count("ShortcutDialogs", nullptr); }
std::uint32_t StandInDesktop::settings_windows() { return count("SettingsWindows", nullptr); }
std::uint32_t StandInDesktop::repeat_binds() { return count("RepeatBinds", nullptr); }
std::uint32_t StandInDesktop::shortcut_sessions() { return count("ShortcutSessions", nullptr); }

std::uint32_t StandInDesktop::answer_shortcut_dialogs(bool yes) {
  return count("AnswerShortcutDialogs", g_variant_new("(b)", yes));
}

std::map<std::string, std::vector<std::string>> StandInDesktop::groups() {
  std::map<std::string, std::vector<std::string>> groups;
  auto reply = control("Groups", nullptr);
  if (!reply) return groups;
  GVariantIter* iter = nullptr;
  g_variant_get(reply->get(), "(a{sas})", &iter);
  const char* name = nullptr;
  GVariantIter* keys = nullptr;
  // The name is borrowed from the reply, but each entry's `keys` is a new iterator that has to be
  // freed here.
  while (g_variant_iter_next(iter, "{&sas}", &name, &keys)) {
    // Creates the group even when its list is empty, so a group without shortcuts still shows up.
    auto& triggers = groups[name];
    const char* trigger = nullptr;
    while (g_variant_iter_next(keys, "&s", &trigger)) triggers.emplace_back(trigger);
    g_variant_iter_free(keys);
  }
  g_variant_iter_free(iter);
  return groups;
}

// For methods that answer one list of strings. The & borrows each string from the reply, and
// emplace_back copies it before the reply goes.
std::vector<std::string> StandInDesktop::strings(const char* method) {
  std::vector<std::string> strings;
  auto reply = control(method, nullptr);
  if (!reply) return strings;
  GVariantIter* iter = nullptr;
  g_variant_get(reply->get(), "(as)", &iter);
  const char* item = nullptr;
  while (g_variant_iter_next(iter, "&s", &item)) strings.emplace_back(item);
  g_variant_iter_free(iter);
  return strings;
}

std::vector<std::string> StandInDesktop::bound() { return strings("Bound"); }
std::vector<std::string> StandInDesktop::app_ids() { return strings("AppIds"); }
std::vector<std::string> StandInDesktop::open_shortcut_dialogs() {
  return strings("OpenShortcutDialogs");
}
std::uint32_t StandInDesktop::answer_keyboard_dialogs(bool yes) {
  return count("AnswerKeyboardDialogs", g_variant_new("(b)", yes));
}

}  // namespace tavrik::testing
