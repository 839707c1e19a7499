/*
 * Carries the newest value of an event from a posting thread to the main loop through a fixed
 * array of atomic slots. post claims a slot by event name, stores the value and then raises the
 * pending flag. Both the eventfd source and the spacing timer end in deliver_due, which calls
 * deliver_ for what is due and sets the timer for what is not.
 */
#include "platform/linux/latest_value_events.h"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tavrik::platform {

LatestValueEvents::LatestValueEvents(Deliver deliver, std::chrono::milliseconds spacing)
    : deliver_(std::move(deliver)),
      spacing_(spacing),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (wake_) wake_source_ = g_unix_fd_add(wake_.get(), G_IO_IN, &on_wake, this);
}

LatestValueEvents::~LatestValueEvents() {
  if (wake_source_ != 0) g_source_remove(wake_source_);
  if (timer_source_ != 0) g_source_remove(timer_source_);
}

void LatestValueEvents::post(const char* event, float value) {
  for (Slot& slot : slots_) {
    const char* owner = slot.event.load(std::memory_order_acquire);
    if (owner == nullptr) {
      // A free slot: claim it, unless another event got there first.
      if (!slot.event.compare_exchange_strong(owner, event, std::memory_order_acq_rel)) {
        if (owner != event && std::strcmp(owner, event) != 0) continue;
      }
    } else if (owner != event && std::strcmp(owner, event) != 0) {
      continue;
    }
    slot.bits.store(std::bit_cast<std::uint32_t>(value), std::memory_order_release);
    if (!slot.pending.exchange(true, std::memory_order_acq_rel) && wake_) {
      const std::uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
    }
    return;
  }
}

gboolean LatestValueEvents::on_wake(gint fd, GIOCondition, gpointer self) {
  // Reading resets the eventfd counter; left unread, the descriptor would stay readable and wake
  // the loop again and again.
  std::uint64_t count = 0;
  (void)!::read(fd, &count, sizeof count);
  static_cast<LatestValueEvents*>(self)->deliver_due();
  return G_SOURCE_CONTINUE;
}

gboolean LatestValueEvents::on_timer(gpointer self) {
  auto* events = static_cast<LatestValueEvents*>(self);
  // Cleared first, because deliver_due sets a new timer only when no id is stored, and this source
  // ends on return.
  events->timer_source_ = 0;
  events->deliver_due();
  return G_SOURCE_REMOVE;
}

void LatestValueEvents::deliver_due() {
  const auto now = std::chrono::steady_clock::now();
  auto wait = std::chrono::milliseconds::max();
  for (Slot& slot : slots_) {
    const char* event = slot.event.load(std::memory_order_acquire);
    if (event == nullptr || !slot.pending.load(std::memory_order_acquire)) continue;
    const auto since = now - slot.last;
    if (since < spacing_) {
      // Rounded up so the timer does not fire early: with 50 ms spacing and 20.4 ms passed, 29.6
      // becomes 30.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(spacing_ - since));
      continue;
    }
    slot.pending.store(false, std::memory_order_release);
    const float value = std::bit_cast<float>(slot.bits.load(std::memory_order_acquire));
    slot.last = now;
    deliver_(event, value);
  }
  if (wait != std::chrono::milliseconds::max() && timer_source_ == 0) {
    timer_source_ = g_timeout_add(static_cast<guint>(wait.count()), &on_timer, this);
  }
}

}  // namespace tavrik::platform
