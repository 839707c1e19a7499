#pragma once
// PNG decoding through GdkPixbuf's PNG loader only, so an embedded file never reaches another
// format's parser; a file that does not end with its IEND chunk is refused. Any thread.
#include "base/result.h"
#include "platform/image_decoder.h"

namespace tavrik::platform {

class GdkPixbufImageDecoder final : public ImageDecoder {
 public:
  Result<RgbaImage, std::string> decode(std::span<const std::uint8_t> bytes) override;
};

}  // namespace tavrik::platform
