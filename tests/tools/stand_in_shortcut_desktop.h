#pragma once
// How the desktops behind the portal keep global shortcuts, as read in their sources (the GNOME
// portal with gnome-control-center's shortcut provider; xdg-desktop-portal-kde 6.3 and 6.7 with
// kglobalaccel) and seen on the real desktops. Plain logic: the stand-in portal carries it over
// D-Bus.
//   gnome    (50) each application id has one saved set, which every bind replaces with exactly
//            the ids bound; ids not saved yet need the user's confirmation; a session holds its
//            keys, from every other application, until it closes; a session binds once: a second
//            bind answers 2 with nothing, asks nothing and changes nothing; a bind announces the
//            session's set with ShortcutsChanged before it answers; no shortcuts without an
//            application id.
//   gnome-48 as gnome, but a bind that worked answers 2 all the same, its results listing the
//            shortcuts bound (the back end leaves the code unset on that path).
//   kde-6.3  one group per application id (per session token without one); a new session makes
//            every shortcut stored in its group active at once; every bind replaces the group's
//            set and opens the shortcut settings window; a key belongs to one group only.
//   kde-6.7  as kde-6.3, but ids new to the group need the user's confirmation (one refused is
//            stored without a key, and not asked again), and no settings window opens.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrik::testing {

class StandInShortcutDesktop {
 public:
  enum class Kind { Gnome, Gnome48, Kde63, Kde67 };
  struct Shortcut {
    std::string id;
    std::string trigger;  // empty: no key
  };
  struct Answer {
    std::uint32_t response;  // 0 bound, 1 refused by the user, 2 failed
    std::vector<Shortcut> shortcuts;
    // The desktop sends ShortcutsChanged with `shortcuts` for the session before it answers.
    bool announced = false;
  };

  explicit StandInShortcutDesktop(Kind kind) : kind_(kind) {}
  static std::optional<Kind> kind_named(const std::string& name);
  std::uint32_t version() const { return kind_ == Kind::Kde67 ? 2 : 1; }

  // A group stored from an earlier run (KDE's settings file).
  void seed(const std::string& group, std::vector<Shortcut> shortcuts);

  // `group`: the application id, or "token_<session token>" without one.
  void open(const std::string& session, const std::string& group);
  void close(const std::string& session);
  std::vector<Shortcut> list(const std::string& session) const;
  // The ids of `wanted` the user must confirm before a bind.
  std::vector<std::string> to_confirm(const std::string& session,
                                      const std::vector<Shortcut>& wanted) const;
  // `wanted` holds the preferred triggers; `confirmed`: the user's answer, when asked.
  Answer bind(const std::string& session, const std::vector<Shortcut>& wanted, bool confirmed);

  // The (session, id) pairs a press of `trigger` reaches; the desktop keeps it from every other
  // application meanwhile.
  std::vector<std::pair<std::string, std::string>> holders(const std::string& trigger) const;
  // The triggers active in each open session, oldest session first.
  std::vector<std::string> active() const;
  // Every group with its stored triggers.
  std::map<std::string, std::vector<std::string>> groups() const;
  // kglobalaccel's cleanUp: drops the group's shortcuts no open session holds, and the group once
  // empty. True when it dropped any.
  bool clean_up(const std::string& group);
  // KDE 6.3 opens its shortcut settings at each bind.
  std::uint32_t settings_windows() const { return settings_windows_; }
  // Binds asked of a session that had bound already.
  std::uint32_t repeat_binds() const { return repeat_binds_; }

 private:
  struct Session {
    std::string group;
    std::vector<Shortcut> active;
    bool bound = false;
  };
  bool gnome() const { return kind_ == Kind::Gnome || kind_ == Kind::Gnome48; }
  bool taken_elsewhere(const std::string& group, const std::string& trigger) const;

  Kind kind_;
  std::map<std::string, std::vector<Shortcut>> stored_;
  std::vector<std::pair<std::string, Session>> sessions_;  // oldest first
  std::uint32_t settings_windows_ = 0;
  std::uint32_t repeat_binds_ = 0;
};

}  // namespace tavrik::testing
