#pragma once
// The queue from the capture callback to the encoder worker: a fixed ring of chunk slots whose
// sample storage is reserved when the queue is made, so that offering a block only copies samples
// (no allocation while a chunk fits its slot) and neither end ever takes a lock.
//
// One producer at a time (the capture callback, then finalisation once the session has left the
// slot; the slot's mutex orders the two), one consumer (the encoder worker). The queue holds at
// most `capacity` messages; the message the worker is handling no longer counts, as with a queue
// that hands its entries over. The sender sees the disconnection once the receiver is gone, the
// receiver once the queue is empty and the sender is gone.
//
// A receiver waiting on an empty queue is woken once `wake_batch` chunks are waiting (or by the
// end marker, or the sender leaving), so that it handles them in one go instead of waking for each.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/result.h"

namespace tavrik {

enum class SendFailure { Full, Disconnected };

// A received message: a chunk of samples, or the end marker. The samples stay valid until the
// next recv() or until the receiver is dropped.
struct AudioMessage {
  bool end = false;
  std::span<const float> samples;
};

namespace detail {
struct AudioQueueCore;
}

class AudioReceiver;

class AudioSender {
 public:
  AudioSender() = default;
  AudioSender(AudioSender&&) noexcept;
  AudioSender& operator=(AudioSender&&) noexcept;
  ~AudioSender();

  // Never blocks: copies the samples into the next free slot, or reports Full or Disconnected.
  Result<void, SendFailure> try_send(std::span<const float> samples);
  // Queues the end marker, waiting while the queue is full; false when the receiver is gone.
  bool send_end();
  // Leaves the queue: the receiver still gets what is queued, then sees the disconnection.
  void reset();
  // False once reset or moved from.
  bool connected() const { return core_ != nullptr; }

 private:
  friend std::pair<AudioSender, AudioReceiver> make_audio_queue(std::size_t, std::size_t,
                                                                std::size_t);
  explicit AudioSender(std::shared_ptr<detail::AudioQueueCore> core);
  std::shared_ptr<detail::AudioQueueCore> core_;
};

class AudioReceiver {
 public:
  AudioReceiver() = default;
  AudioReceiver(AudioReceiver&&) noexcept;
  AudioReceiver& operator=(AudioReceiver&&) noexcept;
  ~AudioReceiver();

  // Waits for the next message, which ends the previous one's lease on its slot; nullopt once the
  // queue is empty and the sender is gone.
  std::optional<AudioMessage> recv();
  // Drops what is queued and refuses every later send.
  void reset();

 private:
  friend std::pair<AudioSender, AudioReceiver> make_audio_queue(std::size_t, std::size_t,
                                                                std::size_t);
  explicit AudioReceiver(std::shared_ptr<detail::AudioQueueCore> core);
  std::shared_ptr<detail::AudioQueueCore> core_;
};

// capacity ≥ 1 messages, each slot with room for chunk_reserve samples before it has to grow;
// wake_batch is at most the capacity.
std::pair<AudioSender, AudioReceiver> make_audio_queue(std::size_t capacity,
                                                       std::size_t chunk_reserve,
                                                       std::size_t wake_batch = 1);

}  // namespace tavrik
