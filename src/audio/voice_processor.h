#pragma once
// High-pass filter, noise suppression (low) and adaptive digital gain control on 10 ms frames of
// 16 kHz mono audio. The instance keeps its state from frame to frame; one thread at a time.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace tavrik {

inline constexpr std::size_t kProcessingFrameSamples = 160;

class VoiceProcessor {
 public:
  static Result<VoiceProcessor, std::string> create();

  VoiceProcessor(VoiceProcessor&&) noexcept;
  VoiceProcessor& operator=(VoiceProcessor&&) noexcept;
  ~VoiceProcessor();

  // Exactly one frame in and one frame out; the module reads and writes rate/100 samples whatever
  // the buffer, so the fixed extents are what keeps a short buffer from being overrun.
  Result<void, std::string> process_frame(std::span<const float, kProcessingFrameSamples> input,
                                          std::span<float, kProcessingFrameSamples> output);

  // A one-line description of the stages, the rate and the frame, for the start-of-recording log.
  static std::string describe();

 private:
  struct Impl;
  explicit VoiceProcessor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik
