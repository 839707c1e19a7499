#include "platform/linux/portal/portal_shortcut_group_linux.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/main_thread.h"

namespace tavrik::platform {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

std::string string_option(GVariant* dictionary, const char* key) {
  const char* value = nullptr;
  if (dictionary && g_variant_lookup(dictionary, key, "&s", &value)) return value;
  return {};
}

// A shortcut's id and the trigger the desktop describes for it.
using Trigger = std::pair<std::string, std::string>;

std::vector<Trigger> triggers_of(GVariant* shortcuts) {
  std::vector<Trigger> triggers;
  if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return triggers;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* options = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &options)) {
    triggers.emplace_back(id, string_option(options, "trigger_description"));
    g_variant_unref(options);
  }
  return triggers;
}

void log_trigger(const std::string& id, const std::string& trigger) {
  log::info("Global shortcut {} bound by the desktop to: {}", id,
            trigger.empty() ? "(no trigger)" : trigger);
}

std::string joined_ids(const std::vector<PortalShortcutGroup::Shortcut>& shortcuts) {
  std::string ids;
  for (const auto& shortcut : shortcuts) ids += (ids.empty() ? "" : ", ") + shortcut.id;
  return ids;
}

}  // namespace

PortalShortcutGroup::PortalShortcutGroup(PortalConnection& connection, std::string session_token,
                                         std::uint32_t version, Prepare prepare, Events events)
    : connection_(connection),
      requests_(connection),
      session_token_(std::move(session_token)),
      version_(version),
      prepare_(std::move(prepare)),
      events_(std::move(events)) {
  connection_.when_ready([this] {
    if (!connection_.bus()) return;
    // Activated, Deactivated and ShortcutsChanged, from the portal only.
    signals_ = g_dbus_connection_signal_subscribe(
        connection_.bus(), kPortalName, kInterface, nullptr, kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcutGroup::on_signal, this, nullptr);
  });
  requests_.on_session_closed([this](const std::string& session) {
    if (session != session_) return;
    session_.clear();
    refuse_all("the desktop closed the shortcut's session");
  });
}

PortalShortcutGroup::~PortalShortcutGroup() {
  if (signals_ != 0) g_dbus_connection_signal_unsubscribe(connection_.bus(), signals_);
  requests_.close_session(session_);
  // A preparation still running must not come back.
  *alive_ = false;
}

void PortalShortcutGroup::want(std::vector<Shortcut> shortcuts) {
  verify_on_main_thread();
  if (shortcuts == wanted_ && !busy_) return;
  wanted_ = std::move(shortcuts);
  sync();
}

void PortalShortcutGroup::sync() {
  if (busy_) {
    dirty_ = true;
    return;
  }
  busy_ = true;
  dirty_ = false;
  binding_ = wanted_;
  if (!prepare_) return close_then_open();
  Prepare prepare = std::exchange(prepare_, nullptr);
  prepare([this, alive = alive_] {
    if (*alive) close_then_open();
  });
}

void PortalShortcutGroup::close_then_open() {
  if (session_.empty()) return open();
  // The next session takes the same handle token: the old one must be gone first.
  requests_.close_session(std::exchange(session_, {}), [this] { open(); });
}

void PortalShortcutGroup::open() {
  if (dirty_ || binding_.empty()) return done();
  requests_.create_session(kInterface, session_token_,
                           [this](Result<std::string, PortalRefusal> session) {
                             if (!session) {
                               if (!dirty_) refuse_all(session.error().detail);
                               return done();
                             }
                             session_ = *session;
                             if (dirty_) return done();
                             list();
                           });
}

// A desktop of the first interface version that lists every shortcut of ours in a new session
// has them active already (KDE before 6.4 loads a group's shortcuts when a session opens): bound
// again, it would only open its shortcut settings window once more.
void PortalShortcutGroup::list() {
  requests_.call(
      kInterface, "ListShortcuts",
      [&](GVariantBuilder& options) {
        return g_variant_new("(oa{sv})", session_.c_str(), &options);
      },
      [this](Result<GVariant*, PortalRefusal> answer) {
        if (dirty_) return done();
        if (answer && version_ < 2) {
          GVariantPtr listed(g_variant_lookup_value(*answer, "shortcuts", nullptr));
          const auto triggers = triggers_of(listed.get());
          const bool all_listed = std::ranges::all_of(binding_, [&](const Shortcut& shortcut) {
            return std::ranges::find(triggers, shortcut.id, &Trigger::first) != triggers.end();
          });
          if (all_listed) {
            bound(listed.get());
            return done();
          }
        }
        bind();
      });
}

void PortalShortcutGroup::bind() {
  requests_.call(
      kInterface, "BindShortcuts",
      [&](GVariantBuilder& options) {
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        for (const Shortcut& shortcut : binding_) {
          GVariantBuilder details;
          g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&details, "{sv}", "description",
                                g_variant_new_string(shortcut.description.c_str()));
          g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                                g_variant_new_string(shortcut.id.c_str()));
          g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut.id.c_str(), &details);
        }
        return g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options);
      },
      [this](Result<GVariant*, PortalRefusal> answer) {
        if (dirty_) return done();
        if (!answer) {
          refuse_all(answer.error().by_user
                         ? "the user refused the shortcut in the desktop's dialog"
                         : answer.error().detail);
        } else {
          GVariantPtr shortcuts(g_variant_lookup_value(*answer, "shortcuts", nullptr));
          bound(shortcuts.get());
        }
        done();
      },
      [ids = joined_ids(binding_)] {
        log::info("The desktop is asking the user to confirm the shortcut {}", ids);
      });
}

void PortalShortcutGroup::bound(GVariant* shortcuts) {
  const auto triggers = triggers_of(shortcuts);
  for (const Shortcut& shortcut : std::vector<Shortcut>(binding_)) {
    auto it = std::ranges::find(triggers, shortcut.id, &Trigger::first);
    if (it == triggers.end()) {
      std::erase(wanted_, shortcut);
      events_.refused(shortcut.id, "the desktop did not bind it");
      continue;
    }
    log_trigger(shortcut.id, it->second);
    events_.bound(shortcut.id, it->second);
  }
}

void PortalShortcutGroup::refuse_all(const std::string& reason) {
  for (const Shortcut& shortcut : std::exchange(binding_, {})) {
    std::erase(wanted_, shortcut);
    events_.refused(shortcut.id, reason);
  }
}

void PortalShortcutGroup::done() {
  busy_ = false;
  if (dirty_) sync();
}

void PortalShortcutGroup::on_signal(GDBusConnection*, const char*, const char*, const char*,
                                    const char* signal, GVariant* parameters, gpointer data) {
  auto* group = static_cast<PortalShortcutGroup*>(data);
  const std::string_view name = signal;
  if (name == "ShortcutsChanged") {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session = nullptr;
    GVariant* changed = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &changed);
    if (group->session_ == session) {
      for (const auto& [id, trigger] : triggers_of(changed)) log_trigger(id, trigger);
    }
    g_variant_unref(changed);
    return;
  }
  const bool pressed = name == "Activated";
  if (!pressed && name != "Deactivated") return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
  if (group->session_ != session) return;
  if (std::ranges::find(group->binding_, std::string_view(id), &Shortcut::id) ==
      group->binding_.end()) {
    return;
  }
  group->events_.activated(id, pressed);
}

}  // namespace tavrik::platform
