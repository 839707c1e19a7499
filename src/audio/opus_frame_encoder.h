#pragma once
// libopus encoder for 16 kHz mono, audio application, 20 ms (320-sample) frames.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace tavrik {

class OpusFrameEncoder {
 public:
  // Fails with the library's error text.
  static Result<OpusFrameEncoder, std::string> create();

  OpusFrameEncoder(OpusFrameEncoder&&) noexcept;
  OpusFrameEncoder& operator=(OpusFrameEncoder&&) noexcept;
  ~OpusFrameEncoder();

  // Each failure gives the library's error text; the library default then stays in force.
  Result<void, std::string> set_bitrate(std::int32_t bits_per_second);
  Result<void, std::string> set_vbr(bool on);
  Result<void, std::string> set_complexity(std::int32_t complexity);

  // Encodes 320 samples of 16-bit audio into `packet`; gives the packet length or the error text.
  Result<std::size_t, std::string> encode(std::span<const std::int16_t> frame,
                                          std::span<std::uint8_t> packet);

 private:
  struct Deleter {
    void operator()(void* encoder) const;
  };
  explicit OpusFrameEncoder(void* encoder) : encoder_(encoder) {}
  std::unique_ptr<void, Deleter> encoder_;
};

}  // namespace tavrik
