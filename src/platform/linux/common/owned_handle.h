#pragma once
// Owning pointers for C handles released by one function (Wayland proxies, xkbcommon objects), and
// a GLib main-loop source removed with its owner, so that nothing is released by hand on each path.
#include <glib.h>

#include <memory>
#include <utility>

namespace tavrik::platform {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* handle) const {
    if (handle) Release(handle);
  }
};

template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }

  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
  }
  // The source has ended itself (its callback answered G_SOURCE_REMOVE).
  void ended() { id_ = 0; }

 private:
  guint id_ = 0;
};

}  // namespace tavrik::platform
