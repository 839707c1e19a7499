#pragma once
// A bounded multi-producer, single-consumer queue between threads.
//
// `make_bounded_queue<T>(capacity)` gives one sending end and one receiving end. Sending ends can
// be copied (each copy is one more producer); the receiving end can only be moved. The queue is
// disconnected for senders once the receiver is gone, and for the receiver once it is empty and
// every sender is gone: entries already queued are still delivered first.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrik {

enum class SendFailure { Full, Disconnected };

// A refused entry is handed back to the caller together with the reason.
template <class T>
struct TrySendError {
  SendFailure reason;
  T value;
};

namespace detail {

template <class T>
struct QueueCore {
  explicit QueueCore(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::size_t waiting = 0;  // threads inside a blocking send or receive
};

template <class T>
std::size_t waiting_in(const std::shared_ptr<QueueCore<T>>& core) {
  if (!core) return 0;
  std::lock_guard lock(core->mutex);
  return core->waiting;
}

}  // namespace detail

template <class T>
class BoundedReceiver;

template <class T>
class BoundedSender {
 public:
  BoundedSender() = default;
  BoundedSender(const BoundedSender& other) : core_(other.core_) { attach(); }
  BoundedSender(BoundedSender&& other) noexcept : core_(std::move(other.core_)) {}
  BoundedSender& operator=(BoundedSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BoundedSender() { reset(); }

  // Never blocks. Full or disconnected gives the entry back.
  std::expected<void, TrySendError<T>> try_send(T value) {
    if (!core_)
      return std::unexpected(TrySendError<T>{SendFailure::Disconnected, std::move(value)});
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) {
        return std::unexpected(TrySendError<T>{SendFailure::Disconnected, std::move(value)});
      }
      if (core_->items.size() >= core_->capacity) {
        return std::unexpected(TrySendError<T>{SendFailure::Full, std::move(value)});
      }
      core_->items.push_back(std::move(value));
    }
    core_->not_empty.notify_one();
    return {};
  }

  // Waits while the queue is full. A disconnected queue gives the entry back.
  std::expected<void, T> send(T value) {
    if (!core_) return std::unexpected(std::move(value));
    {
      std::unique_lock lock(core_->mutex);
      ++core_->waiting;
      core_->not_full.wait(
          lock, [&] { return !core_->receiver_alive || core_->items.size() < core_->capacity; });
      --core_->waiting;
      if (!core_->receiver_alive) return std::unexpected(std::move(value));
      core_->items.push_back(std::move(value));
    }
    core_->not_empty.notify_one();
    return {};
  }

  // Releases this producer; the last one to go wakes a waiting receiver.
  void reset() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->not_empty.notify_all();
    core_.reset();
  }

  bool connected() const { return core_ != nullptr; }
  // How many threads wait in a blocking send or receive of this queue now: a test's sync point for
  // "that call blocks".
  std::size_t waiting() const { return detail::waiting_in(core_); }

 private:
  template <class U>
  friend std::pair<BoundedSender<U>, BoundedReceiver<U>> make_bounded_queue(std::size_t);

  explicit BoundedSender(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {
    attach();
  }
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }

  std::shared_ptr<detail::QueueCore<T>> core_;
};

template <class T>
class BoundedReceiver {
 public:
  BoundedReceiver() = default;
  BoundedReceiver(const BoundedReceiver&) = delete;
  BoundedReceiver& operator=(const BoundedReceiver&) = delete;
  BoundedReceiver(BoundedReceiver&& other) noexcept : core_(std::move(other.core_)) {}
  BoundedReceiver& operator=(BoundedReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~BoundedReceiver() { reset(); }

  // Waits for the next entry; nullopt once the queue is empty and every sender is gone.
  std::optional<T> recv() {
    if (!core_) return std::nullopt;
    std::optional<T> value;
    {
      std::unique_lock lock(core_->mutex);
      ++core_->waiting;
      core_->not_empty.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
      --core_->waiting;
      if (core_->items.empty()) return std::nullopt;
      value.emplace(std::move(core_->items.front()));
      core_->items.pop_front();
    }
    core_->not_full.notify_one();
    return value;
  }

  // See BoundedSender::waiting.
  std::size_t waiting() const { return detail::waiting_in(core_); }

  // Drops what is still queued and refuses every later send.
  void reset() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->items);
    }
    core_->not_full.notify_all();
    core_.reset();
  }

 private:
  template <class U>
  friend std::pair<BoundedSender<U>, BoundedReceiver<U>> make_bounded_queue(std::size_t);

  explicit BoundedReceiver(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::QueueCore<T>> core_;
};

// capacity must be at least 1.
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_queue(std::size_t capacity) {
  auto core = std::make_shared<detail::QueueCore<T>>(capacity);
  return {BoundedSender<T>(core), BoundedReceiver<T>(core)};
}

}  // namespace tavrik
