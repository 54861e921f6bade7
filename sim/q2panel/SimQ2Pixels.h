// The pixels of the simulated Q2 panel's frames: the shared pixel function
// of the simulated panels (sim/common/SimPixels.h) under the Q2 panel's
// names, and its preview frames, which hold the full image's pixel
// (x * d, y * d) of their own frame number, d being the preview divisor.
// Header only; any thread.
#pragma once

#include <cstdint>

#include "sim/common/SimPixels.h"

namespace simq2 {

inline constexpr uint16_t SimQ2Pixel(uint32_t x, uint32_t y, uint32_t frame) { return simcore::SimPixel(x, y, frame); }
inline constexpr uint16_t SimQ2PixelMask(int32_t bitDepth) { return simcore::SimPixelMask(bitDepth); }
inline constexpr uint16_t SimQ2FullPixel(uint32_t x, uint32_t y, uint32_t frame, int32_t bitDepth)
{
    return simcore::SimFullPixel(x, y, frame, bitDepth);
}

/// The value a pixel of a preview frame has on the wire.
inline constexpr uint16_t SimQ2PreviewPixel(uint32_t x, uint32_t y, uint32_t frame, uint32_t divisor, int32_t bitDepth)
{
    return SimQ2FullPixel(x * divisor, y * divisor, frame, bitDepth);
}

} // namespace simq2
