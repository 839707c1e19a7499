#pragma once
// libopus encoder for 16 kHz mono, audio application, 20 ms (320-sample) frames.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace tavrik {

class OpusFrameEncoder {
 public:
  // Fails with the library's error text.
  static std::expected<OpusFrameEncoder, std::string> create();

  OpusFrameEncoder(OpusFrameEncoder&&) noexcept;
  OpusFrameEncoder& operator=(OpusFrameEncoder&&) noexcept;
  ~OpusFrameEncoder();

  // Each failure gives the library's error text; the library default then stays in force.
  std::expected<void, std::string> set_bitrate(std::int32_t bits_per_second);
  std::expected<void, std::string> set_vbr(bool on);
  std::expected<void, std::string> set_complexity(std::int32_t complexity);

  // Encodes 320 samples of 16-bit audio into `packet`; gives the packet length or the error text.
  std::expected<std::size_t, std::string> encode(std::span<const std::int16_t> frame,
                                                 std::span<std::uint8_t> packet);

 private:
  struct Deleter {
    void operator()(void* encoder) const;
  };
  explicit OpusFrameEncoder(void* encoder) : encoder_(encoder) {}
  std::unique_ptr<void, Deleter> encoder_;
};

}  // namespace tavrik
