#pragma once
// The shared memory through which the application hands every value of one numeric event (the
// microphone level) to the web process, whose extension gives them to the page at each animation
// frame: no message per value. One writing process, any of its threads, without locks; readers map
// it read-only and each keeps its own position. Every slot carries the sequence number of the
// value in it, so that a reader tells a value not stored yet from one already overwritten.
// Shared by the application and the web-process extension: no toolkit types.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavrik::platform::value_ring {

inline constexpr std::uint32_t kMagic = 0x31525654;  // "TVR1"
// About 30 s of levels at 33 a second: a page that does not draw for longer loses the oldest.
inline constexpr std::uint32_t kCapacity = 1024;
inline constexpr std::size_t kEventNameMax = 47;

struct Layout {
  std::uint32_t magic;
  std::uint32_t capacity;
  std::uint64_t next;       // values reserved so far
  std::uint32_t event_set;  // 1 once `event` holds the name of the event the values belong to
  char event[kEventNameMax + 1];
  std::uint64_t slots[kCapacity];  // (uint32(sequence + 1) << 32) | the value's bits
};

inline void init(Layout& ring) {
  std::memset(&ring, 0, sizeof ring);
  ring.magic = kMagic;
  ring.capacity = kCapacity;
}

// Writer side, once, before any reader compares names. Longer names are refused.
inline bool set_event(Layout& ring, std::string_view event) {
  if (event.size() > kEventNameMax) return false;
  std::memcpy(ring.event, event.data(), event.size());
  ring.event[event.size()] = '\0';
  __atomic_store_n(&ring.event_set, 1u, __ATOMIC_RELEASE);
  return true;
}

inline bool has_event(const Layout& ring) {
  return __atomic_load_n(&ring.event_set, __ATOMIC_ACQUIRE) == 1;
}

inline bool carries(const Layout& ring, std::string_view event) {
  if (!has_event(ring)) return false;
  return std::string_view(ring.event, strnlen(ring.event, kEventNameMax)) == event;
}

inline bool is_valid(const Layout& ring) {
  return ring.magic == kMagic && ring.capacity == kCapacity;
}

inline std::uint64_t written(const Layout& ring) {
  return __atomic_load_n(&ring.next, __ATOMIC_ACQUIRE);
}

inline std::uint64_t tag(std::uint64_t sequence) {
  return static_cast<std::uint32_t>(sequence + 1);
}

inline void write(Layout& ring, float value) {
  const std::uint64_t sequence = __atomic_fetch_add(&ring.next, 1, __ATOMIC_ACQ_REL);
  __atomic_store_n(&ring.slots[sequence % kCapacity],
                   tag(sequence) << 32 | std::bit_cast<std::uint32_t>(value), __ATOMIC_RELEASE);
}

// Hands every value from `cursor` on to `each`, oldest first, and moves the cursor past them. A
// reader more than kCapacity behind skips to the oldest value still there; a value whose writer has
// not stored it yet ends the pass (the next one starts there).
template <typename Each>
void read(const Layout& ring, std::uint64_t& cursor, Each&& each) {
  for (;;) {
    const std::uint64_t end = written(ring);
    if (end - cursor > kCapacity) cursor = end - kCapacity;
    if (cursor >= end) return;
    const std::uint64_t slot = __atomic_load_n(&ring.slots[cursor % kCapacity], __ATOMIC_ACQUIRE);
    const auto ahead = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot >> 32) -
                                                 static_cast<std::uint32_t>(tag(cursor)));
    if (ahead < 0) return;    // reserved, not stored yet
    if (ahead > 0) continue;  // overwritten meanwhile: catch up with the writer
    each(std::bit_cast<float>(static_cast<std::uint32_t>(slot)));
    ++cursor;
  }
}

}  // namespace tavrik::platform::value_ring
