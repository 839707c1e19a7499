/*
 * Overwrites the oldest samples of a ring in place while a separate count keeps rising; take()
 * puts the ring back into time order and resets both.
 */
#include "audio/raw_sample_buffer.h"

#include <algorithm>

namespace tavrik {

RawSampleBuffer::RawSampleBuffer(std::size_t capacity) : ring_(capacity, 0.0f) {}

void RawSampleBuffer::append(std::span<const float> samples) {
  total_ += samples.size();
  const std::size_t cap = ring_.size();
  if (cap == 0) return;
  // Of a block longer than the ring only its end can survive.
  if (samples.size() > cap) samples = samples.last(cap);
  // The write may wrap: with cap 10, next_ 8 and 5 samples, 2 fill slots 8 and 9, 3 fill slots 0
  // to 2, and next_ becomes 3.
  const std::size_t first = std::min(samples.size(), cap - next_);
  std::copy_n(samples.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(next_));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), ring_.begin());
  next_ = (next_ + samples.size()) % cap;
}

RawSampleBuffer::Contents RawSampleBuffer::take() {
  Contents out;
  out.total = total_;
  const std::size_t cap = ring_.size();
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(total_, cap));
  out.tail.reserve(kept);
  // Up to cap samples, the oldest is in slot 0; beyond that, it is in slot next_.
  if (total_ <= cap) {
    out.tail.assign(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(kept));
  } else {
    out.tail.assign(ring_.begin() + static_cast<std::ptrdiff_t>(next_), ring_.end());
    out.tail.insert(out.tail.end(), ring_.begin(),
                    ring_.begin() + static_cast<std::ptrdiff_t>(next_));
  }
  ring_.clear();
  ring_.shrink_to_fit();
  next_ = 0;
  total_ = 0;
  return out;
}

}  // namespace tavrik
