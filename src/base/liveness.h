#pragma once
// Whether an object is still there when a callback it set up comes back: the object keeps a
// Liveness member and hands out WeakRefs, whose get() is null once it has gone. For callbacks
// that run on the object's own thread (a main-loop source, a D-Bus answer); the object is
// destroyed on that thread too.
#include <memory>

namespace tavrik {

template <typename T>
class WeakRef {
 public:
  WeakRef() = default;

  // The object, or null once it has gone.
  T* get() const {
    const std::shared_ptr<T* const> self = self_.lock();
    return self ? *self : nullptr;
  }

  // For C callbacks that take one pointer of user data: a copy on the heap to hand over, and the
  // way back from it, which frees the copy. Each copy must come back exactly once.
  void* to_user_data() const { return new WeakRef(*this); }
  static T* from_user_data(void* data) {
    const std::unique_ptr<WeakRef> ref(static_cast<WeakRef*>(data));
    return ref->get();
  }

 private:
  template <typename>
  friend class Liveness;
  explicit WeakRef(std::weak_ptr<T* const> self) : self_(std::move(self)) {}

  std::weak_ptr<T* const> self_;
};

// A member of the object it tracks, built with `this`. Copying or moving the object must not
// carry it over: the references name one object.
template <typename T>
class Liveness {
 public:
  explicit Liveness(T* self) : self_(std::make_shared<T* const>(self)) {}
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  WeakRef<T> ref() const { return WeakRef<T>(self_); }
  // From now on every reference answers null: for a destructor that must stop callbacks before
  // it tears the members down.
  void end() { self_.reset(); }

 private:
  std::shared_ptr<T* const> self_;
};

}  // namespace tavrik
