/*
 * Keeps the list of registered shortcuts and turns it into the sets of triggers that two portal
 * groups should hold. A registration changes bindings_ and then calls update, which passes the
 * group's whole set to want. The groups report back through the callbacks made in events, which
 * find the binding by its trigger, tell the owner and end in answered. A question asked ahead sits
 * in ahead_ and joins its group's set while it is open; update holds the other group back
 * meanwhile, and answered releases it.
 */
#include "platform/linux/portal/global_shortcuts_portal_linux.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "platform/linux/common/x11_keysyms.h"
#include "platform/linux/portal/kde_shortcut_groups_linux.h"
#include "platform/linux/system/desktop_entry_linux.h"

namespace tavrik::platform {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// Positions named after the symbol they carry on a US keyboard, as the trigger names them.
struct Position {
  std::string_view code;
  std::string_view name;
};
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

// The table goes first, so a listed position gets its fixed name whatever symbol the user's layout
// puts there: "Quote" always gives "apostrophe". Other codes go through keysym_for_code and take
// the name X has for that keysym; a code without a keysym or a name gives nullopt.
std::optional<std::string> key_name(std::string_view code) {
  for (const Position& position : kPositions) {
    if (position.code == code) return std::string(position.name);
  }
  const auto keysym = keysym_for_code(code);
  if (!keysym) return std::nullopt;
  const char* name = XKeysymToString(*keysym);
  if (!name) return std::nullopt;
  std::string text = name;
  // Letters as they are printed on the keys.
  if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
  return text;
}

constexpr const char* kToggleToken = "tavrik_hotkey";
constexpr const char* kCancelToken = "tavrik_cancel";

const char* description_of(ShortcutGroup group) {
  return group == ShortcutGroup::Toggle ? "Start or stop dictation" : "Cancel the recording";
}

}  // namespace

// The fixed order of modifiers makes equal shortcuts give equal text, which find and
// refused_ahead_ rely on when they compare triggers. Control and Alt with the code "Minus" give
// "CTRL+ALT+minus".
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
    PortalConnection& connection, AfterKeyboardAnswer after_keyboard) {
  const std::uint32_t version = TRY(portal_interface_version(connection.bus(), kInterface));
  std::unique_ptr<PortalGlobalShortcuts> shortcuts(new PortalGlobalShortcuts(connection, version));
  if (after_keyboard) {
    // Set before the callback is handed over, because it may run at once: keyboard_answered clears
    // the flag, and setting it afterwards would hold back every update for good.
    shortcuts->before_keyboard_answer_ = true;
    after_keyboard([alive = shortcuts->liveness_.ref()] {
      if (PortalGlobalShortcuts* self = alive.get()) self->keyboard_answered();
    });
  }
  return shortcuts;
}

PortalGlobalShortcuts::PortalGlobalShortcuts(PortalConnection& connection, std::uint32_t version)
    : connection_(connection), version_(version) {
  // Groups that earlier versions left on KDE would keep the keys from the ones used now.
  auto prepare = [&connection](std::function<void()> done) {
    connection.when_ready([&connection, done = std::move(done)] {
      std::vector<std::string> kept;
      // Without an application id KDE names the groups after these tokens, so the two in use now,
      // such as "token_tavrik_hotkey", match the prefix of the stale ones and must be spared. With
      // an id nothing is spared.
      if (connection.app_id().empty()) {
        kept = {kde_group_of_token(kToggleToken), kde_group_of_token(kCancelToken)};
      }
      remove_stale_kde_groups(connection.bus(), std::move(kept), done);
    });
  };
  toggle_ = std::make_unique<PortalShortcutGroup>(connection, kToggleToken, version, prepare,
                                                  events(ShortcutGroup::Toggle));
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
  // The groups close their sessions as they go.
  cancel_.reset();
  toggle_.reset();
}

void PortalGlobalShortcuts::keyboard_answered() {
  // Nothing was sent yet, so a question asked ahead meanwhile goes before the registrations.
  ask_when_free();
  // Lowered only now: while it is up, ask_when_free overlooks unanswered registrations and its
  // update returns without sending. It has only marked the question as open, so update_all sends
  // that question and leaves the other group waiting.
  before_keyboard_answer_ = false;
  update_all();
}

// Asking for the cancel group creates it with its connection, so callers that have nothing to bind
// check cancel_ first. It gets no prepare step, since the toggle group already runs the KDE
// cleanup.
PortalShortcutGroup& PortalGlobalShortcuts::group(ShortcutGroup which) {
  if (which == ShortcutGroup::Toggle) return *toggle_;
  if (!cancel_) {
    cancel_connection_ =
        PortalConnection::open_private(cancel_shortcuts_app_id(connection_.requested_id()));
    cancel_ = std::make_unique<PortalShortcutGroup>(*cancel_connection_, kCancelToken, version_,
                                                    nullptr, events(ShortcutGroup::Cancel));
  }
  return *cancel_;
}

PortalShortcutGroup::Events PortalGlobalShortcuts::events(ShortcutGroup which) {
  return {
      .bound =
          [this, which](const std::string& id, const std::string&) {
            // There is no binding when the answer is for a question asked ahead or for a shortcut
            // unregistered meanwhile. answered runs all the same, or that question would stay open
            // and hold back the other group.
            Binding* binding = find(which, id);
            if (binding) {
              // Set before answered runs, because ask_when_free counts the bindings that still
              // wait for an answer.
              binding->answered = true;
              if (bound_) bound_(binding->shortcut);
            }
            answered(which, id, false);
          },
      .refused =
          [this, which](const std::string& id, const std::string& reason, bool by_user) {
            if (Binding* binding = find(which, id)) {
              // Copied, and the binding erased, before lost_ runs: a handler that registers the
              // same shortcut again would otherwise be refused as a duplicate.
              const Shortcut shortcut = binding->shortcut;
              std::erase_if(bindings_, [&](const Binding& b) { return &b == binding; });
              if (lost_) lost_(shortcut, reason);
            }
            answered(which, id, by_user);
          },
      .activated =
          [this, which](const std::string& id, bool pressed) {
            Binding* binding = find(which, id);
            if (!binding) return;
            // The handler may register or unregister shortcuts, which moves the vector.
            const Shortcut shortcut = binding->shortcut;
            const ShortcutHandler handler = binding->handler;
            handler(shortcut, pressed ? ShortcutState::Pressed : ShortcutState::Released);
          },
  };
}

// The pointer holds only until bindings_ next changes, so callers copy what they need before they
// run a handler.
PortalGlobalShortcuts::Binding* PortalGlobalShortcuts::find(ShortcutGroup which,
                                                            const std::string& trigger) {
  auto it = std::ranges::find_if(
      bindings_, [&](const Binding& b) { return b.group == which && b.trigger == trigger; });
  return it == bindings_.end() ? nullptr : &*it;
}

void PortalGlobalShortcuts::update(ShortcutGroup which) {
  if (before_keyboard_answer_) return;
  if (ahead_ && ahead_->asking && ahead_->group != which) return;
  std::vector<PortalShortcutGroup::Shortcut> wanted;
  for (const Binding& binding : bindings_) {
    if (binding.group == which) wanted.push_back({binding.trigger, description_of(which)});
  }
  // The open question joins the set unless a registration made meanwhile has the same trigger;
  // otherwise the set would hold that id twice.
  if (ahead_ && ahead_->asking && ahead_->group == which &&
      std::ranges::none_of(wanted, [&](const auto& s) { return s.id == ahead_->trigger; })) {
    wanted.push_back({ahead_->trigger, description_of(which)});
  }
  // The cancel hotkey's connection is opened only for something to bind.
  if (wanted.empty() && which == ShortcutGroup::Cancel && !cancel_) return;
  // The whole set goes out, even an empty one, so a shortcut that was unregistered is dropped by
  // being absent.
  group(which).want(std::move(wanted));
}

void PortalGlobalShortcuts::update_all() {
  update(ShortcutGroup::Toggle);
  update(ShortcutGroup::Cancel);
}

void PortalGlobalShortcuts::ask_ahead(const Shortcut& shortcut, ShortcutGroup which) {
  verify_on_main_thread();
  auto trigger = portal_trigger(shortcut);
  if (!trigger) return;
  // Read before ahead_ is replaced. The new entry starts with asking false, so update_all sends
  // the sets without the old trigger.
  const bool was_asking = ahead_ && ahead_->asking;
  // Asked again (the setting came back to it): the new answer counts.
  std::erase(refused_ahead_, std::pair(which, *trigger));
  ahead_ = Ahead{*trigger, which};
  // A question still open for another shortcut is dropped from its group, and what waited for
  // its answer goes on.
  if (was_asking) update_all();
  ask_when_free();
}

void PortalGlobalShortcuts::ask_when_free() {
  // A binding in the question's own group blocks it even when answered; one in the other group
  // blocks it only until its answer. A cancel question thus waits for a toggle registration still
  // pending, and answered starts it afterwards.
  if (!ahead_ || ahead_->asking) return;
  // Before the keyboard's answer no registration was sent: none waits for the desktop.
  const bool waiting = std::ranges::any_of(bindings_, [&](const Binding& b) {
    return b.group == ahead_->group || (!b.answered && !before_keyboard_answer_);
  });
  if (waiting) return;
  // Set before update, which adds the trigger to the set only while asking is true.
  ahead_->asking = true;
  update(ahead_->group);
}

void PortalGlobalShortcuts::answered(ShortcutGroup which, const std::string& trigger,
                                     bool refused_by_user) {
  if (ahead_ && ahead_->asking && ahead_->group == which && ahead_->trigger == trigger) {
    // Only a refusal by the user is remembered; after another failure register_shortcut may still
    // try the same trigger.
    if (refused_by_user) refused_ahead_.emplace_back(which, trigger);
    ahead_.reset();
    // With ahead_ gone, the trigger leaves its group unless it was registered meanwhile, and the
    // other group's set goes out.
    update_all();
  }
  ask_when_free();
}

Result<Registration, std::string> PortalGlobalShortcuts::register_shortcut(const Shortcut& shortcut,
                                                                           ShortcutHandler handler,
                                                                           ShortcutGroup which) {
  verify_on_main_thread();
  // Checked over both groups, so one shortcut cannot serve as toggle and cancel at once.
  if (std::ranges::any_of(bindings_, [&](const Binding& b) { return b.shortcut == shortcut; })) {
    return std::unexpected("HotKey already registered: " + shortcut.code);
  }
  auto trigger = portal_trigger(shortcut);
  if (!trigger) return std::unexpected("no key for " + shortcut.code + " on this keyboard");
  if (std::ranges::find(refused_ahead_, std::pair(which, *trigger)) != refused_ahead_.end()) {
    return std::unexpected(std::string("the user refused the shortcut in the desktop's dialog"));
  }
  // Stored before update, which builds the set from bindings_. If update returns early because a
  // question is open, the binding stays here and a later update_all sends it.
  bindings_.push_back({shortcut, *trigger, std::move(handler), which});
  update(which);
  return Registration::Pending;
}

Result<void, std::string> PortalGlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  verify_on_main_thread();
  auto it = std::ranges::find(bindings_, shortcut, &Binding::shortcut);
  if (it == bindings_.end()) return std::unexpected("HotKey not registered: " + shortcut.code);
  const ShortcutGroup which = it->group;
  bindings_.erase(it);
  update(which);
  // The binding just erased may have been the one that a question asked ahead was waiting for.
  ask_when_free();
  return {};
}

Result<void, std::string> PortalGlobalShortcuts::unregister_all() {
  verify_on_main_thread();
  // Only registrations go: ahead_ and refused_ahead_ stay, and with no bindings left a waiting
  // question can start below.
  bindings_.clear();
  update(ShortcutGroup::Toggle);
  if (cancel_) update(ShortcutGroup::Cancel);
  ask_when_free();
  return {};
}

}  // namespace tavrik::platform
