/*
 * Keeps the set of shortcuts bound at the desktop in step with the latest set passed to want(),
 * one round at a time. A round runs the preparation (first time only), closes the old session,
 * creates a new one, lists it and binds, with each portal step started from the answer to the one
 * before. wanted_ is the caller's set, and binding_ is the copy the round works on. busy_ marks a
 * running round; dirty_ marks its set as outdated, so the next answer ends it through done(),
 * which starts another. settle() ends a round that got its answers and tells the listeners.
 */
#include "platform/linux/portal/portal_shortcut_group_linux.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/main_thread.h"

namespace tavrik::platform {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// A missing entry, or one that is not a string, gives an empty result. "&s" only borrows the text
// from the dictionary, so the returned copy is what outlives it.
std::string string_option(GVariant* dictionary, const char* key) {
  const char* value = nullptr;
  if (dictionary && g_variant_lookup(dictionary, key, "&s", &value)) return value;
  return {};
}

using Trigger = PortalShortcutGroup::Listed;

std::vector<Trigger> triggers_of(GVariant* shortcuts) {
  std::vector<Trigger> triggers;
  // The iteration below needs children of exactly this type, so a null or differently typed value
  // ends here as an empty list.
  if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return triggers;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* options = nullptr;
  // The id is borrowed from the array, but "@a{sv}" hands over a new reference each time, which
  // the unref in the loop gives back.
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

// Adds to `into` what `from` lists with a key and `into` does not list yet.
void add_with_key(const std::vector<Trigger>& from, std::vector<Trigger>& into) {
  // The first key found for an id stays: if `into` has CTRL+F9 with one key and `from` names
  // another, `into` is left as it is.
  for (const Trigger& listed : from) {
    if (!listed.second.empty() &&
        std::ranges::find(into, listed.first, &Trigger::first) == into.end()) {
      into.push_back(listed);
    }
  }
}

// Results without a "shortcuts" entry give a null lookup, which triggers_of() turns into an empty
// list.
std::vector<Trigger> listed_in(GVariant* results) {
  GVariantPtr shortcuts(g_variant_lookup_value(results, "shortcuts", nullptr));
  return triggers_of(shortcuts.get());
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
    // Without a bus signals_ stays 0, which the destructor reads as no subscription.
    if (!connection_.bus()) return;
    // Activated, Deactivated and ShortcutsChanged, from the portal only.
    signals_ = g_dbus_connection_signal_subscribe(
        connection_.bus(), kPortalName, kInterface, nullptr, kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcutGroup::on_signal, this, nullptr);
  });
  requests_.on_session_closed([this](const std::string& session) {
    // close_then_open() empties session_ before it closes a session, so a close the group asked
    // for itself does not match here and refuses nothing.
    if (session != session_) return;
    session_.clear();
    refuse_all("the desktop closed the shortcut's session");
  });
}

PortalShortcutGroup::~PortalShortcutGroup() {
  // A preparation still running must not come back.
  liveness_.end();
  if (signals_ != 0) g_dbus_connection_signal_unsubscribe(connection_.bus(), signals_);
  requests_.close_session(session_);
}

void PortalShortcutGroup::want(std::vector<Shortcut> shortcuts) {
  verify_on_main_thread();
  // wanted_ loses what was refused, so asking for a refused shortcut again counts as a change and
  // starts a new round.
  if (shortcuts == wanted_) return;
  wanted_ = std::move(shortcuts);
  if (busy_) {
    // The work in flight goes on while it still binds what is wanted (a change undone before
    // its answer came).
    dirty_ = wanted_ != binding_;
    return;
  }
  sync();
}

void PortalShortcutGroup::sync() {
  if (busy_) {
    dirty_ = true;
    return;
  }
  busy_ = true;
  dirty_ = false;
  // A snapshot: want() may replace wanted_ during the round, and the answers must be held against
  // the set that was sent.
  binding_ = wanted_;
  if (!prepare_) return close_then_open();
  // Taken out before the call, so that no later round can run the preparation again.
  Prepare prepare = std::exchange(prepare_, nullptr);
  prepare([alive = liveness_.ref()] {
    if (PortalShortcutGroup* self = alive.get()) self->close_then_open();
  });
}

void PortalShortcutGroup::close_then_open() {
  if (session_.empty()) return open();
  // The next session takes the same handle token: the old one must be gone first.
  requests_.close_session(std::exchange(session_, {}), [this] { open(); });
}

void PortalShortcutGroup::open() {
  // Announcements count for one session only; old ones would let judge() take a shortcut as bound
  // that the new session never listed.
  announced_.clear();
  // Any old session is closed by now, so an empty set can end the round here. This is how an empty
  // want() leaves no session open.
  if (dirty_ || binding_.empty()) return done();
  requests_.create_session(kInterface, session_token_,
                           [this](Result<std::string, PortalRefusal> session) {
                             if (!session) {
                               // busy_ is still set while the listeners hear of this, so a want()
                               // from one of them only records the change, and done() starts the
                               // next round.
                               if (!dirty_) refuse_all(session.error().detail);
                               return done();
                             }
                             session_ = *session;
                             // The new session stays in session_, and the round that done() starts
                             // closes it before opening another.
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
        // A failed listing, a version from 2 on, or a single shortcut missing leads to bind(). An
        // entry without a key is enough here, unlike in judge().
        if (answer && version_ < 2) {
          const std::vector<Trigger> triggers = listed_in(*answer);
          const bool all_listed = std::ranges::all_of(binding_, [&](const Shortcut& shortcut) {
            return std::ranges::find(triggers, shortcut.id, &Trigger::first) != triggers.end();
          });
          if (all_listed) return settle(triggers, {}, false);
        }
        bind();
      });
}

void PortalShortcutGroup::bind() {
  requests_.call(
      kInterface, "BindShortcuts",
      [&](GVariantBuilder& options) {
        // CTRL+F9 goes out as both the id and the preferred trigger. Adding `&details` to the
        // outer builder ends the inner one, so each shortcut needs a fresh one.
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
        // Even a yes may leave shortcuts out, and settle() refuses those the answer does not list.
        // An entry without a key still counts as bound.
        if (answer) return settle(listed_in(*answer), "the desktop did not bind it", false);
        judge(answer.error());
      },
      [ids = joined_ids(binding_)] {
        log::info("The desktop is asking the user to confirm the shortcut {}", ids);
      });
}

// Gathers listings in steps: first the announcements, then the refusal's own results, and a
// ListShortcuts call only if something is still missing. With CTRL+F9 announced and CTRL+F10 in
// the results, a set of these two is settled without a further call.
void PortalShortcutGroup::judge(const PortalRefusal& refusal) {
  std::vector<Trigger> listed = announced_;
  if (refusal.results) add_with_key(listed_in(refusal.results), listed);
  const std::string reason =
      refusal.by_user ? "the user refused the shortcut in the desktop's dialog" : refusal.detail;
  const bool all_listed = std::ranges::all_of(binding_, [&](const Shortcut& shortcut) {
    return std::ranges::find(listed, shortcut.id, &Trigger::first) != listed.end();
  });
  if (all_listed) return settle(listed, reason, refusal.by_user);
  // The answer comes after `refusal` is gone, so the handler keeps copies. If this listing fails
  // too, what was gathered so far decides.
  requests_.call(
      kInterface, "ListShortcuts",
      [&](GVariantBuilder& options) {
        return g_variant_new("(oa{sv})", session_.c_str(), &options);
      },
      [this, listed, reason,
       by_user = refusal.by_user](Result<GVariant*, PortalRefusal> answer) mutable {
        if (dirty_) return done();
        if (answer) add_with_key(listed_in(*answer), listed);
        settle(listed, reason, by_user);
      });
}

// Splits the set by id. With CTRL+F9 and CTRL+F10 in binding_ and only CTRL+F9 listed, CTRL+F9
// stays and is reported as bound, while CTRL+F10 leaves both binding_ and wanted_ and is reported
// as refused.
void PortalShortcutGroup::settle(const std::vector<Trigger>& listed, const std::string& reason,
                                 bool by_user) {
  std::vector<Trigger> held;
  std::vector<Shortcut> refused;
  std::vector<Shortcut> kept;
  for (const Shortcut& shortcut : binding_) {
    auto it = std::ranges::find(listed, shortcut.id, &Trigger::first);
    if (it == listed.end()) {
      refused.push_back(shortcut);
    } else {
      kept.push_back(shortcut);
      held.push_back(*it);
    }
  }
  // Settled before anyone hears of it: a listener may change the set at once.
  binding_ = std::move(kept);
  for (const Shortcut& shortcut : refused) std::erase(wanted_, shortcut);
  busy_ = false;
  // Nothing bound: the session would only keep its keys from everyone else. Closed in turn, as
  // the next session takes the same handle token.
  if (binding_.empty() && !session_.empty()) dirty_ = true;
  // Both loops walk local lists, because a want() from a listener can start a round that replaces
  // binding_.
  for (const auto& [id, trigger] : held) {
    log_trigger(id, trigger);
    events_.bound(id, trigger);
  }
  for (const Shortcut& shortcut : refused) events_.refused(shortcut.id, reason, by_user);
  if (dirty_) sync();
}

void PortalShortcutGroup::refuse_all(const std::string& reason) {
  // The exchange empties binding_ first, so on_signal() ignores these ids from now on, and a
  // want() from a listener cannot change the list being walked.
  for (const Shortcut& shortcut : std::exchange(binding_, {})) {
    std::erase(wanted_, shortcut);
    events_.refused(shortcut.id, reason, false);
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
      const std::vector<Trigger> triggers = triggers_of(changed);
      // During a bind it is one of the desktop's answers; later, the user changed a key.
      if (group->busy_) {
        add_with_key(triggers, group->announced_);
      } else {
        for (const auto& [id, trigger] : triggers) log_trigger(id, trigger);
      }
    }
    g_variant_unref(changed);
    return;
  }
  const bool pressed = name == "Activated";
  if (!pressed && name != "Deactivated") return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  // The two nulls skip the timestamp and the options. The session and the id are borrowed from
  // `parameters`.
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
  if (group->session_ != session) return;
  // Only ids of the current set reach the listener; a press of a shortcut that was refused or
  // given up is dropped.
  if (std::ranges::find(group->binding_, std::string_view(id), &Shortcut::id) ==
      group->binding_.end()) {
    return;
  }
  group->events_.activated(id, pressed);
}

}  // namespace tavrik::platform
