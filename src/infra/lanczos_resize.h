#pragma once
// Resampling an RGBA image with the Lanczos3 filter (the Lanczos kernel with a = 3), separable:
// one vertical and one horizontal pass. Pure; any thread.
#include <cstdint>

#include "platform/image_decoder.h"

namespace tavrik {

// The Lanczos kernel with a = 3: sinc(x) * sinc(x / 3) inside |x| < 3, else 0.
double lanczos3(double x);

// `source` resampled to width x height. Colour is filtered premultiplied by alpha, so the colour of
// fully transparent pixels never bleeds into the edges of what is visible. An empty source or
// target gives an image of the target size that is fully transparent.
platform::RgbaImage resize_lanczos3(const platform::RgbaImage& source, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace tavrik
