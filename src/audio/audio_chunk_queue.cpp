#include "audio/audio_chunk_queue.h"

#include <algorithm>
#include <vector>

#include "base/result.h"

namespace tavrik {

namespace detail {

// Counters only grow (wrapping); a slot index is a counter modulo the slot count. `popped` counts
// the messages handed to the receiver. There is one slot more than the capacity: the slot of the
// message being handled no longer counts, yet is not written again before the next recv().
struct AudioQueueCore {
  struct Slot {
    std::vector<float> samples;
    bool end = false;
  };

  AudioQueueCore(std::size_t cap, std::size_t reserve, std::size_t batch)
      : capacity(cap), wake_batch(std::clamp<std::size_t>(batch, 1, cap)), slots(cap + 1) {
    for (Slot& slot : slots) slot.samples.reserve(reserve);
  }

  Slot& slot(std::uint32_t index) { return slots[index % slots.size()]; }

  bool full(std::uint32_t tail) const {
    return tail - popped.load(std::memory_order_acquire) >= capacity;
  }

  // A chunk wakes the receiver only once a batch is waiting; the end marker always does.
  void publish(std::uint32_t tail, bool end) {
    this->tail.store(tail + 1, std::memory_order_release);
    if (end || tail + 1 - popped.load(std::memory_order_acquire) >= wake_batch) wake_receiver();
  }

  // The waits are futex waits on these words; a notify with nobody waiting costs no system call.
  void wake_receiver() {
    to_receiver.fetch_add(1, std::memory_order_release);
    to_receiver.notify_one();
  }
  void wake_sender() {
    to_sender.fetch_add(1, std::memory_order_release);
    to_sender.notify_one();
  }

  const std::size_t capacity;
  const std::size_t wake_batch;
  std::vector<Slot> slots;
  std::atomic<std::uint32_t> tail{0};    // written by the sender
  std::atomic<std::uint32_t> popped{0};  // written by the receiver
  std::atomic<bool> sender_alive{true};
  std::atomic<bool> receiver_alive{true};
  std::atomic<std::uint32_t> to_receiver{0};
  std::atomic<std::uint32_t> to_sender{0};
};

}  // namespace detail

AudioSender::AudioSender(std::shared_ptr<detail::AudioQueueCore> core) : core_(std::move(core)) {}
AudioSender::AudioSender(AudioSender&& other) noexcept : core_(std::move(other.core_)) {}
AudioSender& AudioSender::operator=(AudioSender&& other) noexcept {
  if (this != &other) {
    reset();
    core_ = std::move(other.core_);
  }
  return *this;
}
AudioSender::~AudioSender() { reset(); }

Result<void, SendFailure> AudioSender::try_send(std::span<const float> samples) {
  if (!core_ || !core_->receiver_alive.load(std::memory_order_acquire)) {
    return std::unexpected(SendFailure::Disconnected);
  }
  const std::uint32_t tail = core_->tail.load(std::memory_order_relaxed);
  if (core_->full(tail)) return std::unexpected(SendFailure::Full);
  auto& slot = core_->slot(tail);
  slot.samples.assign(samples.begin(), samples.end());
  slot.end = false;
  core_->publish(tail, false);
  return {};
}

bool AudioSender::send_end() {
  if (!core_) return false;
  for (;;) {
    const std::uint32_t seen = core_->to_sender.load(std::memory_order_acquire);
    if (!core_->receiver_alive.load(std::memory_order_acquire)) return false;
    const std::uint32_t tail = core_->tail.load(std::memory_order_relaxed);
    if (!core_->full(tail)) {
      auto& slot = core_->slot(tail);
      slot.samples.clear();
      slot.end = true;
      core_->publish(tail, true);
      return true;
    }
    core_->to_sender.wait(seen, std::memory_order_acquire);
  }
}

void AudioSender::reset() {
  if (!core_) return;
  core_->sender_alive.store(false, std::memory_order_release);
  core_->wake_receiver();
  core_.reset();
}

AudioReceiver::AudioReceiver(std::shared_ptr<detail::AudioQueueCore> core)
    : core_(std::move(core)) {}
AudioReceiver::AudioReceiver(AudioReceiver&& other) noexcept : core_(std::move(other.core_)) {}
AudioReceiver& AudioReceiver::operator=(AudioReceiver&& other) noexcept {
  if (this != &other) {
    reset();
    core_ = std::move(other.core_);
  }
  return *this;
}
AudioReceiver::~AudioReceiver() { reset(); }

std::optional<AudioMessage> AudioReceiver::recv() {
  if (!core_) return std::nullopt;
  for (;;) {
    const std::uint32_t seen = core_->to_receiver.load(std::memory_order_acquire);
    const std::uint32_t head = core_->popped.load(std::memory_order_relaxed);
    if (core_->tail.load(std::memory_order_acquire) != head) {
      auto& slot = core_->slot(head);
      core_->popped.store(head + 1, std::memory_order_release);
      core_->wake_sender();
      return AudioMessage{slot.end, slot.samples};
    }
    if (!core_->sender_alive.load(std::memory_order_acquire)) {
      // The sender may have published its last message just before leaving.
      if (core_->tail.load(std::memory_order_acquire) != head) continue;
      return std::nullopt;
    }
    core_->to_receiver.wait(seen, std::memory_order_acquire);
  }
}

void AudioReceiver::reset() {
  if (!core_) return;
  core_->receiver_alive.store(false, std::memory_order_release);
  core_->wake_sender();
  core_.reset();
}

std::pair<AudioSender, AudioReceiver> make_audio_queue(std::size_t capacity,
                                                       std::size_t chunk_reserve,
                                                       std::size_t wake_batch) {
  auto core = std::make_shared<detail::AudioQueueCore>(capacity, chunk_reserve, wake_batch);
  return {AudioSender(core), AudioReceiver(core)};
}

}  // namespace tavrik
