// Q2FrameTag: what the image channel learns about a frame from its frame-end
// control frame, attached to the composed frame and handed to the current
// acquisition mode with it. 8 bytes, passed by value.
#pragma once

#include <cstdint>

namespace q2 {

/// The exposure line and status of a frame that has none.
inline constexpr uint16_t kNoExposureLine = 0xFFFF;
inline constexpr uint8_t kNoExposureStatus = 0xFF;

struct Q2FrameTag {
    uint32_t imageId = 0;
    uint16_t exposureLine = kNoExposureLine;
    uint8_t exposureStatus = kNoExposureStatus;
    uint8_t spare = 0;
};
static_assert(sizeof(Q2FrameTag) == 8);

} // namespace q2
