#pragma once
// Numeric events whose newest value is all that matters (Shell::emit_latest), handed from any
// thread to the main loop without allocating or locking: the value goes into its event's slot,
// and the main loop is woken through an eventfd only when the slot had nothing pending. On the
// main loop each pending value is handed on once, no sooner than `spacing` after the previous one
// of its event; values that come meanwhile replace it.
#include <glib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/unique_fd.h"

namespace tavrik::platform {

class LatestValueEvents {
 public:
  // Main thread. `deliver` runs on the main loop.
  using Deliver = std::function<void(const char* event, float value)>;
  LatestValueEvents(Deliver deliver, std::chrono::milliseconds spacing);
  ~LatestValueEvents();
  LatestValueEvents(const LatestValueEvents&) = delete;
  LatestValueEvents& operator=(const LatestValueEvents&) = delete;

  // Any thread. `event` is kept (a string literal); a few distinct events at most, further ones
  // are dropped.
  void post(const char* event, float value);

 private:
  struct Slot {
    std::atomic<const char*> event{nullptr};
    std::atomic<std::uint32_t> bits{0};
    std::atomic<bool> pending{false};
    std::chrono::steady_clock::time_point last{};  // main thread only
  };

  static gboolean on_wake(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_timer(gpointer self);
  void deliver_due();

  Deliver deliver_;
  std::chrono::milliseconds spacing_;
  std::array<Slot, 4> slots_;
  UniqueFd wake_;
  guint wake_source_ = 0;
  guint timer_source_ = 0;
};

}  // namespace tavrik::platform
