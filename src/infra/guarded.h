#pragma once
// A value that is only reached while its own mutex is held.
#include <mutex>
#include <utility>

namespace tavrik {

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Locked lock() { return Locked(mutex_, value_); }

  // Runs fn with the value while the lock is held; returns what fn returns.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

  T copy() {
    std::lock_guard<std::mutex> guard(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace tavrik
