#pragma once
// The cancel hotkey's one owner. It registers the hotkey for a recording and removes it, and each
// step names the recording it is for: a removal meant for a recording that has ended never takes
// the hotkey of a later one. Every end of a recording (the stop, a cancel, the cancel hotkey
// itself, the watchdog's limit, a microphone failure) asks it for the removal; the next start
// first drops a removal still pending.
#include <cstdint>
#include <optional>

#include "core/app_handle.h"
#include "dictation/hotkeys.h"
#include "infra/async_runtime.h"
#include "platform/global_shortcuts.h"

namespace tavrik {

class CancelHotkey {
 public:
  // `hotkeys` outlives the object.
  explicit CancelHotkey(Hotkeys& hotkeys);
  CancelHotkey(const CancelHotkey&) = delete;
  CancelHotkey& operator=(const CancelHotkey&) = delete;

  // Any thread. On the main thread, registers the cancel hotkey of the current setting for
  // recording `generation` with `on_cancel` as its handler, unless that recording has ended by
  // then: "Cancel hotkey registered" (from a desktop that binds later, once it has), or "Failed
  // to register cancel hotkey: {}" and the recording runs without one.
  void register_cancel_hotkey(const AppHandle& app, std::uint64_t generation,
                              platform::ShortcutHandler on_cancel);

  // Any thread. On the main thread, removes the cancel hotkey while recording `generation` holds
  // it; failures are ignored.
  void unregister_cancel_hotkey(const AppHandle& app, std::uint64_t generation);

  // Main thread, from the cancel hotkey's own handler: the same removal 10 ms later, so that it
  // never happens while the desktop is delivering the press. The next registration cancels it.
  void release_cancel_hotkey_task(const AppHandle& app, std::uint64_t generation);

  // Main thread. The recording whose cancel hotkey is registered, if any.
  std::optional<std::uint64_t> holder() const;

 private:
  void release(std::uint64_t generation);

  Hotkeys& hotkeys_;
  std::optional<std::uint64_t> holder_;
  Timer removal_;
};

}  // namespace tavrik
