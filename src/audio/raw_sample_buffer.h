#pragma once
// Every conditioned 16 kHz sample of a recording, kept as a total count plus the most recent
// `capacity` samples. A recording may last a day, so only the tail is held: 120 s is far more than
// the end trim ever cuts, and the count keeps what callers report about the whole recording.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrik {

class RawSampleBuffer {
 public:
  // Allocates the whole tail at once so that appends never reallocate in the capture callback.
  explicit RawSampleBuffer(std::size_t capacity);

  void append(std::span<const float> samples);

  // Samples appended since creation or the last take().
  std::uint64_t total() const { return total_; }
  std::size_t capacity() const { return ring_.size(); }

  struct Contents {
    std::uint64_t total = 0;  // every sample appended
    std::vector<float> tail;  // the last min(total, capacity) of them, oldest first
  };
  // Hands over the contents and leaves the buffer empty (its storage is released).
  Contents take();

 private:
  std::vector<float> ring_;
  std::size_t next_ = 0;  // write position in ring_
  std::uint64_t total_ = 0;
};

}  // namespace tavrik
