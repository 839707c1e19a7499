// The global shortcuts of a desktop that offers none: every registration fails with the reason,
// so the hotkey's failure is reported the usual way.
#include "base/result.h"
#include "platform/global_shortcuts.h"

namespace tavrik::platform {

namespace {

class UnavailableGlobalShortcuts final : public GlobalShortcuts {
 public:
  UnavailableGlobalShortcuts(std::string reason, std::optional<CommandBinding> binding)
      : reason_(std::move(reason)), binding_(std::move(binding)) {}

  Result<Registration, std::string> register_shortcut(const Shortcut&, ShortcutHandler,
                                                      ShortcutGroup) override {
    return std::unexpected(reason_);
  }
  Result<void, std::string> unregister_shortcut(const Shortcut&) override {
    return std::unexpected(reason_);
  }
  // Nothing is registered, so nothing is left to remove.
  Result<void, std::string> unregister_all() override { return {}; }
  std::optional<CommandBinding> command_binding() const override { return binding_; }

 private:
  std::string reason_;
  std::optional<CommandBinding> binding_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> unavailable_global_shortcuts(
    std::string reason, std::optional<CommandBinding> binding) {
  return std::make_unique<UnavailableGlobalShortcuts>(std::move(reason), std::move(binding));
}

}  // namespace tavrik::platform
