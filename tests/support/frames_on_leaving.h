#pragma once
// The frames a recording's encoder keeps, worked out the plain way: every frame is decided only
// as it leaves the 51-frame delay line, and the frames still in it only at the end. The encoder
// worker decides frames as soon as their fate is settled; this reading holds it to the same result
// (tests), and gives the bare encoder of the benchmarks the very frames the worker encodes.
// Header-only: it needs nothing but a speech detector.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "audio/silero_vad.h"

namespace tavrik::testing {

class FramesOnLeaving {
 public:
  using Frame = std::array<float, 320>;

  // Null detector: every frame is speech.
  explicit FramesOnLeaving(std::unique_ptr<SpeechDetector> detector)
      : detector_(std::move(detector)) {}

  void handle_chunk(std::span<const float> chunk) {
    if (!detector_) {
      latest_ = true;
    } else if (auto results = detector_->process_chunk(chunk)) {
      for (const VadWindowResult& r : *results) {
        const bool previous = std::exchange(latest_, r.is_speech);
        if (!r.is_speech || previous) continue;
        const std::size_t marked = std::min<std::size_t>(5, flags_.size());
        std::fill(flags_.end() - static_cast<std::ptrdiff_t>(marked), flags_.end(), true);
      }
    }
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    std::size_t used = 0;
    for (; buffer_.size() - used >= 320; used += 320) push(buffer_.data() + used);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
  }

  // The end of the recording: the frames to encode, in order, the final silent frame last.
  std::vector<Frame> finish() {
    if (!buffer_.empty()) {
      buffer_.resize(320, 0.0f);
      push(buffer_.data());
    }
    std::size_t kept = 0;
    for (std::size_t i = flags_.size(); i-- > 0;) {
      if (flags_[i]) {
        kept = std::min(flags_.size(), i + 3);
        break;
      }
    }
    trimmed_frames = flags_.size() - kept;
    for (std::size_t i = 0; i < kept; ++i) silence_rule(frames_[i], flags_[i]);
    encoded_.push_back(Frame{});
    return std::move(encoded_);
  }

  std::uint64_t mid_skipped = 0;
  std::uint64_t trimmed_frames = 0;

 private:
  void push(const float* samples) {
    frames_.emplace_back();
    std::copy_n(samples, 320, frames_.back().begin());
    flags_.push_back(latest_);
    if (frames_.size() < 51) return;
    silence_rule(frames_.front(), flags_.front());
    frames_.pop_front();
    flags_.pop_front();
  }
  void silence_rule(const Frame& frame, bool speech) {
    run_ = speech ? 0 : run_ + 1;
    if (run_ <= 25) {
      encoded_.push_back(frame);
    } else {
      ++mid_skipped;
    }
  }

  std::unique_ptr<SpeechDetector> detector_;
  std::vector<float> buffer_;
  std::deque<Frame> frames_;
  std::deque<bool> flags_;
  std::vector<Frame> encoded_;
  bool latest_ = false;
  std::uint64_t run_ = 0;
};

}  // namespace tavrik::testing
