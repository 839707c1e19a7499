/*
 * Binds each shortcut in a desktop portal session of its own. register_shortcut stores a Binding
 * and asks for the session, bind then sends the trigger, and on_signal turns the portal's signals
 * into handler calls. The answers come later, when bindings_ may have changed, so they carry a
 * serial and look the binding up again. A failure after register_shortcut has returned goes
 * through lose to the lost_ callback. Public calls belong on the main thread.
 */
#include "platform/linux/global_shortcuts_portal_linux.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/ignore.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "platform/linux/x11_keysyms.h"

namespace tavrik::platform {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// Positions named after the symbol they carry on a US keyboard, as the trigger names them.
struct Position {
  // Compared exactly with Shortcut::code.
  std::string_view code;
  std::string_view name;
};
// Keep the size in step with the rows: a missing row would leave an empty entry, which matches an
// empty code.
constexpr std::array<Position, 12> kPositions = {{
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"Backslash", "backslash"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"IntlBackslash", "less"},
}};

// The table is tried first, then the keysym for the code. Gives nullopt when the code has no
// keysym or the keysym has no name.
std::optional<std::string> key_name(std::string_view code) {
  for (const Position& position : kPositions) {
    if (position.code == code) return std::string(position.name);
  }
  const auto keysym = keysym_for_code(code);
  if (!keysym) return std::nullopt;
  // The string belongs to Xlib and must not be freed; it is copied below.
  const char* name = XKeysymToString(*keysym);
  if (!name) return std::nullopt;
  std::string text = name;
  // Letters as they are printed on the keys.
  if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
  return text;
}

// A null dictionary, a missing key and a value that is not a string all give an empty string. The
// "&s" only borrows from the dictionary, so the text is copied on return.
std::string string_option(GVariant* dictionary, const char* key) {
  const char* value = nullptr;
  if (dictionary && g_variant_lookup(dictionary, key, "&s", &value)) return value;
  return {};
}

// The trigger the desktop reports for each bound shortcut of an a(sa{sv}) list.
void log_triggers(GVariant* shortcuts) {
  // Checked first, because unpacking with a format that does not fit the value is an error in
  // GLib. Null is accepted, so callers can pass a failed lookup.
  if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* options = nullptr;
  // The id is borrowed from the list, but options is a new reference in each round and is released
  // at the end of it.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &options)) {
    const std::string description = string_option(options, "trigger_description");
    log::info("Global shortcut {} bound by the desktop to: {}", id,
              description.empty() ? "(no trigger)" : description);
    g_variant_unref(options);
  }
}

}  // namespace

// Control and Shift with the code Minus give "CTRL+SHIFT+minus". The order of the modifiers is
// fixed, so equal shortcuts give equal strings; that matters because the trigger is also the id
// that on_signal compares.
std::optional<std::string> portal_trigger(const Shortcut& shortcut) {
  auto key = key_name(shortcut.code);
  if (!key) return std::nullopt;
  std::string trigger;
  if (shortcut.modifiers & kModControl) trigger += "CTRL+";
  if (shortcut.modifiers & kModAlt) trigger += "ALT+";
  if (shortcut.modifiers & kModShift) trigger += "SHIFT+";
  if (shortcut.modifiers & kModSuper) trigger += "LOGO+";
  return trigger + *key;
}

Result<std::unique_ptr<PortalGlobalShortcuts>, std::string> PortalGlobalShortcuts::create(
    GDBusConnection* bus) {
  // A portal without this interface fails here, before anything is subscribed.
  TRY(portal_interface_version(bus, kInterface));
  return std::unique_ptr<PortalGlobalShortcuts>(new PortalGlobalShortcuts(bus));
}

PortalGlobalShortcuts::PortalGlobalShortcuts(GDBusConnection* bus) : requests_(bus) {
  // Activated, Deactivated and ShortcutsChanged, from the portal only.
  signals_ = g_dbus_connection_signal_subscribe(bus, kPortalName, kInterface, nullptr, kPortalPath,
                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                &PortalGlobalShortcuts::on_signal, this, nullptr);
  requests_.on_session_closed([this](const std::string& session) {
    for (const Binding& binding : bindings_) {
      if (binding.session == session) {
        lose(binding.serial, "the desktop closed the shortcut's session");
        // The loop must end here, since lose erases from the vector it walks.
        return;
      }
    }
  });
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
  // Signals stop first, so none reaches a handler while the bindings are being cleared.
  g_dbus_connection_signal_unsubscribe(requests_.bus(), signals_);
  ignore_failure(unregister_all(), "the session ends with this object anyway");
}

// The pointer goes into the vector and holds only until bindings_ next changes. Null means the
// binding was unregistered or lost.
PortalGlobalShortcuts::Binding* PortalGlobalShortcuts::find(std::uint64_t serial) {
  auto it = std::ranges::find(bindings_, serial, &Binding::serial);
  return it == bindings_.end() ? nullptr : &*it;
}

// Success means the request is on its way, not that the desktop has agreed; a refusal arrives
// later through lost_. The same shortcut twice, or a code with no key name, fails at once and
// stores nothing.
Result<void, std::string> PortalGlobalShortcuts::register_shortcut(const Shortcut& shortcut,
                                                                   ShortcutHandler handler) {
  verify_on_main_thread();
  if (std::ranges::any_of(bindings_, [&](const Binding& b) { return b.shortcut == shortcut; })) {
    return std::unexpected("HotKey already registered: " + shortcut.code);
  }
  auto trigger = portal_trigger(shortcut);
  if (!trigger) return std::unexpected("no key for " + shortcut.code + " on this keyboard");
  // A serial tells apart two registrations of the same shortcut. If it is registered as 1,
  // unregistered and registered again as 2, the late answer for 1 finds nothing and cannot touch
  // 2.
  const std::uint64_t serial = ++next_serial_;
  // Stored before the session is requested, because the answer looks it up. The session stays
  // empty until then.
  bindings_.push_back({serial, shortcut, *trigger, std::move(handler), {}});
  requests_.create_session(kInterface, [this, serial](Result<std::string, PortalRefusal> session) {
    if (!session) {
      lose(serial, "the desktop portal refused a shortcut session: " + session.error().detail);
      return;
    }
    Binding* binding = find(serial);
    if (!binding) {  // unregistered meanwhile
      requests_.close_session(*session);
      return;
    }
    binding->session = *session;
    bind(serial);
  });
  return {};
}

// The serial must be in bindings_, as the result of find is used without a check; the caller has
// just found it.
void PortalGlobalShortcuts::bind(std::uint64_t serial) {
  const Binding& binding = *find(serial);
  const std::string session = binding.session;
  const std::string trigger = binding.trigger;
  // The first lambda refers to this function's locals and so must run before call returns. The
  // second runs on the answer and carries only this and the serial.
  requests_.call(
      kInterface, "BindShortcuts",
      [&](GVariantBuilder& options) {
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
        const std::string description = "Tavrik dictation (" + trigger + ")";
        g_variant_builder_add(&shortcut, "{sv}", "description",
                              g_variant_new_string(description.c_str()));
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                              g_variant_new_string(trigger.c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        // The trigger is sent as the shortcut's id, which the portal repeats in Activated and
        // Deactivated.
        g_variant_builder_add(&shortcuts, "(sa{sv})", trigger.c_str(), &shortcut);
        return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options);
      },
      [this, serial](Result<GVariant*, PortalRefusal> answer) {
        // Unregistered while the desktop was asking: its session is already closed, so the answer
        // is dropped.
        if (!find(serial)) return;
        if (!answer) {
          lose(serial, answer.error().by_user
                           ? "the user refused the shortcut in the desktop's dialog"
                           : "the desktop refused the shortcut: " + answer.error().detail);
          return;
        }
        // A new reference, or null when the answer has no such entry.
        GVariant* shortcuts = g_variant_lookup_value(*answer, "shortcuts", nullptr);
        log_triggers(shortcuts);
        if (shortcuts) g_variant_unref(shortcuts);
      });
}

// Does nothing for a serial already gone, so a binding is reported lost at most once.
void PortalGlobalShortcuts::lose(std::uint64_t serial, const std::string& reason) {
  Binding* binding = find(serial);
  if (!binding) return;
  // Copied because the erase below destroys the binding. The callback comes last, when the entry
  // is gone, so it may register the same shortcut again.
  const Shortcut shortcut = binding->shortcut;
  requests_.close_session(binding->session);
  std::erase_if(bindings_, [&](const Binding& b) { return b.serial == serial; });
  if (lost_) lost_(shortcut, reason);
}

// Does not call lost_, since the owner asked for this.
Result<void, std::string> PortalGlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  verify_on_main_thread();
  auto it = std::ranges::find(bindings_, shortcut, &Binding::shortcut);
  if (it == bindings_.end()) return std::unexpected("HotKey not registered: " + shortcut.code);
  // A session still being opened is closed when its answer comes.
  requests_.close_session(it->session);
  bindings_.erase(it);
  return {};
}

// Succeeds with nothing registered too. Sessions still being opened are closed by their own
// answers, which no longer find a binding.
Result<void, std::string> PortalGlobalShortcuts::unregister_all() {
  verify_on_main_thread();
  for (const Binding& binding : bindings_) requests_.close_session(binding.session);
  bindings_.clear();
  return {};
}

void PortalGlobalShortcuts::on_signal(GDBusConnection*, const char*, const char*, const char*,
                                      const char* signal, GVariant* parameters, gpointer self) {
  auto* shortcuts = static_cast<PortalGlobalShortcuts*>(self);
  const std::string_view name = signal;
  // Only logged: the user may pick other keys in the desktop's settings, but the id stays the
  // trigger that bind sent, so matching below still works.
  if (name == "ShortcutsChanged") {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    log_triggers(changed);
    g_variant_unref(changed);
    return;
  }
  const bool pressed = name == "Activated";
  // Other signals of the interface end here.
  if (!pressed && name != "Deactivated") return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  // Both strings are borrowed from parameters and live as long as it does. The timestamp and the
  // options are skipped.
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
  for (const Binding& binding : shortcuts->bindings_) {
    // Session and id must both match; a signal for a binding already removed finds none and is
    // ignored.
    if (binding.session != session || binding.trigger != id) continue;
    // The handler may register or unregister shortcuts, which moves the vector.
    const Shortcut shortcut = binding.shortcut;
    // Copied as well, because a handler that unregisters its own shortcut would otherwise destroy
    // the function it is running in.
    const ShortcutHandler handler = binding.handler;
    handler(shortcut, pressed ? ShortcutState::Pressed : ShortcutState::Released);
    // Going on with the loop would be wrong even without a match to look for, as the handler may
    // have changed the vector.
    return;
  }
}

}  // namespace tavrik::platform
