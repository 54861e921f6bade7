// The geometry the Q2 image composer is initialised with once the panel's
// configuration has been read: the product's line order, the frame size,
// the packets of a full frame and their pixels, the bit depth and the
// preview divisor. Plain value.
#pragma once

#include <cstdint>

namespace q2 {

struct Q2ComposerGeometry {
    int32_t driveMode = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t packetCount = 0;
    int32_t pixelsPerPacket = 0;
    int32_t bitDepth = 0;
    int32_t previewDivisor = 0;
};

} // namespace q2
