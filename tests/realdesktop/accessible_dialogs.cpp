#include "realdesktop/accessible_dialogs.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace tavrik::realdesktop {
namespace {

// What allows, in the dialogs of GNOME 43 to 50 (the portal's Remote Desktop dialog, the settings'
// "Add Keyboard Shortcuts").
const std::vector<std::string> kAllowSwitches = {"Allow Remote Interaction",
                                                 "Allow remote interaction"};
const std::vector<std::string> kAllowButtons = {"Share", "Add", "Allow"};

// ATSPI_ROLE_SWITCH, which GNOME 50's switches have; GNOME 43's libatspi does not name it yet.
constexpr int kRoleSwitch = 130;

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
using AccessiblePtr = std::unique_ptr<AtspiAccessible, Unref>;

std::string name_of(AtspiAccessible* accessible) {
  gchar* name = atspi_accessible_get_name(accessible, nullptr);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
  const bool has = states && atspi_state_set_contains(states, state);
  if (states) g_object_unref(states);
  return has;
}

// Its actions, when it has any (a switch row's own accessible has none: its switch has).
std::unique_ptr<AtspiAction, Unref> action_of(AtspiAccessible* accessible) {
  std::unique_ptr<AtspiAction, Unref> action(atspi_accessible_get_action_iface(accessible));
  if (action && atspi_action_get_n_actions(action.get(), nullptr) > 0) return action;
  return nullptr;
}

std::vector<AccessiblePtr> children(AtspiAccessible* accessible) {
  std::vector<AccessiblePtr> found;
  const gint count = atspi_accessible_get_child_count(accessible, nullptr);
  for (gint i = 0; i < count; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, nullptr)) {
      found.emplace_back(child);
    }
  }
  return found;
}

// The first accessible below `accessible`, depth first, for which `wanted` holds; a dialog is a
// few levels deep at most.
AccessiblePtr find(AtspiAccessible* accessible, const std::function<bool(AtspiAccessible*)>& wanted,
                   int depth = 24) {
  for (AccessiblePtr& child : children(accessible)) {
    if (wanted(child.get())) return std::move(child);
    if (depth > 0) {
      if (AccessiblePtr found = find(child.get(), wanted, depth - 1)) return found;
    }
  }
  return nullptr;
}

bool named_one_of(AtspiAccessible* accessible, const std::vector<std::string>& names) {
  return std::ranges::find(names, name_of(accessible)) != names.end();
}

// GTK 4.8 (GNOME 43) names a button by its mnemonic and its text ("_Share Share"), later ones by
// its text ("Share").
bool button_named_one_of(AtspiAccessible* accessible, const std::vector<std::string>& names) {
  std::string name = name_of(accessible);
  std::erase(name, '_');
  return std::ranges::any_of(
      names, [&](const std::string& word) { return name == word || name == word + " " + word; });
}

}  // namespace

Result<bool, std::string> allow_dialog(const std::string& title) {
  atspi_init();
  AccessiblePtr desktop(atspi_get_desktop(0));
  if (!desktop) return std::unexpected(std::string("no accessibility bus"));
  atspi_accessible_clear_cache(desktop.get());
  for (AccessiblePtr& application : children(desktop.get())) {
    for (AccessiblePtr& window : children(application.get())) {
      if (name_of(window.get()) != title) continue;
      const auto is_switch_off = [](AtspiAccessible* a) {
        const AtspiRole role = atspi_accessible_get_role(a, nullptr);
        return (role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON ||
                static_cast<int>(role) == kRoleSwitch) &&
               !has_state(a, ATSPI_STATE_CHECKED) && action_of(a) != nullptr;
      };
      AccessiblePtr control = find(window.get(), [&](AtspiAccessible* a) {
        return is_switch_off(a) && named_one_of(a, kAllowSwitches);
      });
      AccessiblePtr button = find(window.get(), [](AtspiAccessible* a) {
        return atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PUSH_BUTTON &&
               button_named_one_of(a, kAllowButtons);
      });
      if (!control && button && !has_state(button.get(), ATSPI_STATE_SENSITIVE)) {
        // GNOME 43's switch has no name of its own (its row's title labels it).
        control = find(window.get(), is_switch_off);
      }
      if (!control && button && has_state(button.get(), ATSPI_STATE_SENSITIVE)) {
        control = std::move(button);
      }
      if (!control) continue;
      auto action = action_of(control.get());
      if (!action) return std::unexpected("'" + title + "' has a control that cannot be used");
      // A window closing under the press (its answer was taken already) is no failure: the
      // caller watches the window itself.
      GError* error = nullptr;
      const bool done = atspi_action_do_action(action.get(), 0, &error);
      if (error) g_error_free(error);
      return done;
    }
  }
  return false;
}

}  // namespace tavrik::realdesktop
