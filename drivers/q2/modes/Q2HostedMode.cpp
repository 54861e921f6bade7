/*
 * Prepares a frame's record and passes it on with its pixels; a mode can change the record between
 * the two steps.
 */
#include "drivers/q2/modes/Q2HostedMode.h"

#include <cstring>

namespace q2 {

FpdCaliFrameInfo Q2HostedMode::StandardRecord(uint16_t frameNumber, int32_t frameKind, const Q2FrameTag& tag) const
{
    FpdCaliFrameInfo info;
    // Clears the whole struct, so fields not set below go out as zero.
    std::memset(&info, 0, sizeof(info));
    info.frameNumber = frameNumber;
    info.frameKind = static_cast<uint32_t>(frameKind);
    info.exposureDelay = m_host.ExposureDelayMs();
    info.exposureLine = 0xFFFF;
    info.imageId = tag.imageId;
    return info;
}

void Q2HostedMode::Forward(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info) const
{
    m_host.HandToCalibration(data, length, info);
}

} // namespace q2
