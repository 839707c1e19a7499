#include "platform/linux/gtk/value_ring.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>

#include "base/log.h"

namespace tavrik::platform {

namespace {

// A sealed memory file holding the ring, mapped here for writing; the descriptor handed on reads
// only. Null when the system refuses any step.
value_ring::Layout* map_shared(UniqueFd& reader) {
  UniqueFd file(memfd_create("tavrik-values", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return nullptr;
  if (ftruncate(file.get(), sizeof(value_ring::Layout)) != 0) return nullptr;
  void* memory =
      mmap(nullptr, sizeof(value_ring::Layout), PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (memory == MAP_FAILED) return nullptr;
  // The size is fixed for good, and no mapping made from now on may write (ours, made before,
  // still does).
  constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;
  // A descriptor of its own that was opened for reading: mmap refuses it any writable mapping.
  UniqueFd read_only(
      open(fmt::format("/proc/self/fd/{}", file.get()).c_str(), O_RDONLY | O_CLOEXEC));
  if (fcntl(file.get(), F_ADD_SEALS, kSeals) != 0 || !read_only) {
    munmap(memory, sizeof(value_ring::Layout));
    return nullptr;
  }
  reader = std::move(read_only);
  return static_cast<value_ring::Layout*>(memory);
}

}  // namespace

std::unique_ptr<ValueRing> ValueRing::create() {
  std::unique_ptr<ValueRing> ring(new ValueRing());
  ring->layout_ = map_shared(ring->reader_fd_);
  ring->mapped_ = ring->layout_ != nullptr;
  if (!ring->mapped_) {
    log::error("WARNING: no shared memory for the page's values; they go as events");
    ring->layout_ = new value_ring::Layout;
  }
  value_ring::init(*ring->layout_);
  return ring;
}

ValueRing::~ValueRing() {
  if (mapped_) {
    munmap(layout_, sizeof(value_ring::Layout));
  } else {
    delete layout_;
  }
}

}  // namespace tavrik::platform
