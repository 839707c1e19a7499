/*
 * Puts a libopus encoder behind a move-only owner and turns the library's status codes into
 * Results. create() comes first, the setters then adjust the encoder through its ctl interface,
 * and encode() compresses one frame per call. Opus carries state from frame to frame, so the
 * frames of one stream go through one object, in order.
 */
#include "audio/opus_frame_encoder.h"

#include <opus/opus.h>

#include "base/result.h"

namespace tavrik {

namespace {

Result<void, std::string> check(int rc) {
  if (rc == OPUS_OK) return {};
  return std::unexpected(std::string(opus_strerror(rc)));
}

}  // namespace

// The handle is kept as void* so that the header can do without opus.h; the cast restores the type
// libopus needs.
void OpusFrameEncoder::Deleter::operator()(void* encoder) const {
  opus_encoder_destroy(static_cast<OpusEncoder*>(encoder));
}

Result<OpusFrameEncoder, std::string> OpusFrameEncoder::create() {
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_AUDIO, &error);
  if (encoder == nullptr || error != OPUS_OK) {
    if (encoder != nullptr) opus_encoder_destroy(encoder);
    return std::unexpected(std::string(opus_strerror(error)));
  }
  return OpusFrameEncoder(encoder);
}

OpusFrameEncoder::OpusFrameEncoder(OpusFrameEncoder&&) noexcept = default;
OpusFrameEncoder& OpusFrameEncoder::operator=(OpusFrameEncoder&&) noexcept = default;
OpusFrameEncoder::~OpusFrameEncoder() = default;

Result<void, std::string> OpusFrameEncoder::set_bitrate(std::int32_t bits_per_second) {
  return check(opus_encoder_ctl(static_cast<OpusEncoder*>(encoder_.get()),
                                OPUS_SET_BITRATE(bits_per_second)));
}

Result<void, std::string> OpusFrameEncoder::set_vbr(bool on) {
  return check(
      opus_encoder_ctl(static_cast<OpusEncoder*>(encoder_.get()), OPUS_SET_VBR(on ? 1 : 0)));
}

Result<void, std::string> OpusFrameEncoder::set_complexity(std::int32_t complexity) {
  return check(
      opus_encoder_ctl(static_cast<OpusEncoder*>(encoder_.get()), OPUS_SET_COMPLEXITY(complexity)));
}

Result<std::size_t, std::string> OpusFrameEncoder::encode(std::span<const std::int16_t> frame,
                                                          std::span<std::uint8_t> packet) {
  const opus_int32 n = opus_encode(static_cast<OpusEncoder*>(encoder_.get()), frame.data(),
                                   static_cast<int>(frame.size()), packet.data(),
                                   static_cast<opus_int32>(packet.size()));
  // A negative return is an error code, so the sign is tested before the cast to an unsigned
  // length.
  if (n < 0) return std::unexpected(std::string(opus_strerror(n)));
  return static_cast<std::size_t>(n);
}

}  // namespace tavrik
