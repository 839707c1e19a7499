/*
 * Simulates in memory how GNOME and KDE desktops grant global shortcuts to application sessions,
 * so tests can play out binds, refusals and restarts. Two pieces of state carry it: stored_ keeps
 * each group's shortcuts and outlives sessions, while sessions_ holds the open sessions with the
 * shortcuts live in each. A session must be opened before bind can succeed; bind then reconciles
 * the wanted shortcuts with the stored ones and updates both.
 */
#include "stand_in_shortcut_desktop.h"

#include <algorithm>

namespace tavrik::testing {

namespace {

// The pointer refers into the given vector, so it is valid only until that vector is changed or
// replaced. With duplicate ids the first one wins.
const StandInShortcutDesktop::Shortcut* find(
    const std::vector<StandInShortcutDesktop::Shortcut>& in, const std::string& id) {
  auto it = std::ranges::find(in, id, &StandInShortcutDesktop::Shortcut::id);
  return it == in.end() ? nullptr : &*it;
}

}  // namespace

std::optional<StandInShortcutDesktop::Kind> StandInShortcutDesktop::kind_named(
    const std::string& name) {
  if (name == "gnome") return Kind::Gnome;
  if (name == "gnome-48") return Kind::Gnome48;
  if (name == "kde-6.3") return Kind::Kde63;
  if (name == "kde-6.7") return Kind::Kde67;
  return std::nullopt;
}

// Replaces the whole group and leaves open sessions' active lists alone, so on KDE seed before
// open if the triggers are to be live.
void StandInShortcutDesktop::seed(const std::string& group, std::vector<Shortcut> shortcuts) {
  stored_[group] = std::move(shortcuts);
}

void StandInShortcutDesktop::open(const std::string& session, const std::string& group) {
  Session opened{group, {}};
  if (!gnome()) {
    // KDE loads the group's stored shortcuts as the session opens, and they are live at once.
    for (const Shortcut& shortcut : stored_[group]) {
      if (!shortcut.trigger.empty()) opened.active.push_back(shortcut);
    }
  }
  sessions_.emplace_back(session, std::move(opened));
}

void StandInShortcutDesktop::close(const std::string& session) {
  std::erase_if(sessions_, [&](const auto& entry) { return entry.first == session; });
}

// On GNOME this is what the session itself has bound; on KDE it is the group's stored set,
// including shortcuts whose trigger is empty.
std::vector<StandInShortcutDesktop::Shortcut> StandInShortcutDesktop::list(
    const std::string& session) const {
  for (const auto& [path, open] : sessions_) {
    if (path != session) continue;
    if (gnome()) return open.active;
    auto it = stored_.find(open.group);
    return it == stored_.end() ? std::vector<Shortcut>{} : it->second;
  }
  return {};
}

std::vector<std::string> StandInShortcutDesktop::to_confirm(
    const std::string& session, const std::vector<Shortcut>& wanted) const {
  std::vector<std::string> ids;
  if (kind_ == Kind::Kde63) return ids;
  for (const auto& [path, open] : sessions_) {
    if (path != session) continue;
    // GNOME turns a session's second bind down before it asks anything.
    if (gnome() && open.bound) return ids;
    auto stored = stored_.find(open.group);
    for (const Shortcut& shortcut : wanted) {
      // Only the id counts: a stored shortcut wanted with a different trigger is not asked about
      // again.
      if (stored == stored_.end() || !find(stored->second, shortcut.id)) ids.push_back(shortcut.id);
    }
  }
  return ids;
}

bool StandInShortcutDesktop::taken_elsewhere(const std::string& group,
                                             const std::string& trigger) const {
  for (const auto& [name, shortcuts] : stored_) {
    if (name == group) continue;
    for (const Shortcut& shortcut : shortcuts) {
      if (shortcut.trigger == trigger) return true;
    }
  }
  return false;
}

StandInShortcutDesktop::Answer StandInShortcutDesktop::bind(const std::string& session,
                                                            const std::vector<Shortcut>& wanted,
                                                            bool confirmed) {
  auto it = std::ranges::find(sessions_, session, &std::pair<std::string, Session>::first);
  if (it == sessions_.end()) return {2, {}};
  const std::string group = it->second.group;
  // Must run before bound is set below: on GNOME a bound session yields an empty list, and an
  // unconfirmed bind would then be saved.
  const std::vector<std::string> asked = to_confirm(session, wanted);
  if (it->second.bound) ++repeat_binds_;

  if (gnome()) {
    if (it->second.bound) return {2, {}};
    // Set ahead of the checks below, so even a declined bind uses up the session's single attempt.
    it->second.bound = true;
    if (group.starts_with("token_")) return {2, {}};  // the provider drops requests without an id
    if (!asked.empty() && !confirmed) return {1, {}};
    std::vector<Shortcut> saved;
    for (const Shortcut& shortcut : wanted) {
      const Shortcut* before = find(stored_[group], shortcut.id);
      // The stored trigger beats the wanted one: with a on Ctrl+1 stored, asking for a on Ctrl+2
      // saves Ctrl+1.
      saved.push_back(before ? *before : shortcut);
    }
    stored_[group] = saved;
    it->second.active = saved;
    // Gnome48 answers 2 although the shortcuts are by now stored and active.
    return {kind_ == Kind::Gnome48 ? 2u : 0u, saved, true};
  }

  it->second.bound = true;
  if (kind_ == Kind::Kde63) ++settings_windows_;
  std::vector<Shortcut> set;
  bool any_returning = false;
  for (const Shortcut& shortcut : wanted) {
    if (const Shortcut* before = find(stored_[group], shortcut.id)) {
      // Kept as stored, even with an empty trigger. If a was refused once, it was stored without a
      // key, so the next bind neither asks about it nor gives it one.
      set.push_back(*before);
      any_returning = true;
      continue;
    }
    const bool refused = std::ranges::find(asked, shortcut.id) != asked.end() && !confirmed;
    // kglobalaccel gives a key to one group only.
    const bool free = !taken_elsewhere(group, shortcut.trigger);
    set.push_back({shortcut.id, refused || !free ? std::string() : shortcut.trigger});
  }
  // The bind replaces the group's set: what it leaves out is gone, from every session.
  stored_[group] = set;
  for (auto& [path, open] : sessions_) {
    if (open.group != group) continue;
    // Other sessions of the group can only lose shortcuts here. If s1 has a active and s2 binds
    // just b, s1 loses a and does not gain b.
    std::erase_if(open.active, [&](const Shortcut& shortcut) { return !find(set, shortcut.id); });
  }
  it->second.active.clear();
  for (const Shortcut& shortcut : set) {
    if (!shortcut.trigger.empty()) it->second.active.push_back(shortcut);
  }
  // One returning shortcut is enough for answer 0, even when new ones were refused; those come
  // back with empty triggers.
  if (!asked.empty() && !confirmed && !any_returning) return {1, {}};
  return {0, set};
}

std::vector<std::pair<std::string, std::string>> StandInShortcutDesktop::holders(
    const std::string& trigger) const {
  std::vector<std::pair<std::string, std::string>> reached;
  for (const auto& [path, open] : sessions_) {
    for (const Shortcut& shortcut : open.active) {
      if (shortcut.trigger == trigger) reached.emplace_back(path, shortcut.id);
    }
  }
  return reached;
}

std::vector<std::string> StandInShortcutDesktop::active() const {
  std::vector<std::string> triggers;
  for (const auto& [path, open] : sessions_) {
    for (const Shortcut& shortcut : open.active) triggers.push_back(shortcut.trigger);
  }
  return triggers;
}

std::map<std::string, std::vector<std::string>> StandInShortcutDesktop::groups() const {
  std::map<std::string, std::vector<std::string>> all;
  for (const auto& [name, shortcuts] : stored_) {
    auto& triggers = all[name];
    for (const Shortcut& shortcut : shortcuts) triggers.push_back(shortcut.trigger);
  }
  return all;
}

// Drops each stored shortcut that no open session of the same group has active, so a KDE shortcut
// with an empty trigger goes too. A group left empty is erased, but one that was already empty
// still returns false.
bool StandInShortcutDesktop::clean_up(const std::string& group) {
  auto stored = stored_.find(group);
  if (stored == stored_.end()) return false;
  const std::size_t before = stored->second.size();
  std::erase_if(stored->second, [&](const Shortcut& shortcut) {
    return std::ranges::none_of(sessions_, [&](const auto& entry) {
      return entry.second.group == group && find(entry.second.active, shortcut.id);
    });
  });
  const bool changed = stored->second.size() != before;
  if (stored->second.empty()) stored_.erase(stored);
  return changed;
}

}  // namespace tavrik::testing
