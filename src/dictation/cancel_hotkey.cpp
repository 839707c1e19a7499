#include "dictation/cancel_hotkey.h"

#include <chrono>
#include <utility>

#include "base/log.h"
#include "base/main_thread.h"
#include "core/recording_phase.h"

namespace tavrik {

namespace {
using namespace std::chrono_literals;
constexpr auto kRemovalDelay = 10ms;
}  // namespace

CancelHotkey::CancelHotkey(Hotkeys& hotkeys) : hotkeys_(hotkeys) {}

void CancelHotkey::register_cancel_hotkey(const AppHandle& app, std::uint64_t generation,
                                          platform::ShortcutHandler on_cancel) {
  // Posted even from the main thread: posts keep their order, so a removal asked for later
  // always comes after this.
  app.shell().post_to_main([this, app, generation, on_cancel = std::move(on_cancel)]() mutable {
    AppState& state = *app.state;
    // A stop or cancel that came first has already asked for the removal.
    if (!is_current_recording(state, generation) ||
        current_phase(state) != RecordingPhase::Recording) {
      return;
    }
    // What an earlier recording left goes now, with its pending removal.
    if (holder_) release(*holder_);
    auto registered =
        hotkeys_.register_cancel_hotkey(cancel_hotkey_combo(state), std::move(on_cancel));
    if (!registered) {
      log::error("Failed to register cancel hotkey: {}", registered.error());
      return;
    }
    holder_ = generation;
    // A desktop that binds it later says so once it has (report_hotkey_answers).
    if (*registered == platform::Registration::Bound) log::info("Cancel hotkey registered");
  });
}

void CancelHotkey::unregister_cancel_hotkey(const AppHandle& app, std::uint64_t generation) {
  app.shell().post_to_main([this, generation] { release(generation); });
}

void CancelHotkey::release_cancel_hotkey_task(const AppHandle& app, std::uint64_t generation) {
  verify_on_main_thread();
  if (holder_ != generation) return;
  platform::Shell& shell = app.shell();
  removal_ = app.runtime.start_timer(kRemovalDelay, [this, &shell, generation] {
    shell.post_to_main([this, generation] { release(generation); });
  });
}

std::optional<std::uint64_t> CancelHotkey::holder() const {
  verify_on_main_thread();
  return holder_;
}

void CancelHotkey::release(std::uint64_t generation) {
  verify_on_main_thread();
  if (holder_ != generation) return;
  holder_.reset();
  removal_.cancel();
  hotkeys_.unregister_cancel_hotkey();
}

}  // namespace tavrik
