#pragma once
// The application's side of the shared value ring (value_ring_layout.h): the memory, in a sealed
// memory file when the system offers one, so that the web process can map it; else in this
// process alone. Nothing names it: the web process gets a read-only descriptor, handed over in a
// message.
#include <memory>

#include "base/unique_fd.h"
#include "platform/linux/gtk/value_ring_layout.h"

namespace tavrik::platform {

class ValueRing {
 public:
  // Never fails: without a memory file the ring serves this process only.
  static std::unique_ptr<ValueRing> create();
  ~ValueRing();
  ValueRing(const ValueRing&) = delete;
  ValueRing& operator=(const ValueRing&) = delete;

  value_ring::Layout& layout() { return *layout_; }
  // A descriptor another process can map read-only but never write through, nor resize; -1 when
  // the ring is not shareable. Owned by the ring.
  int reader_fd() const { return reader_fd_.get(); }

 private:
  ValueRing() = default;
  value_ring::Layout* layout_ = nullptr;
  bool mapped_ = false;
  UniqueFd reader_fd_;
};

}  // namespace tavrik::platform
