/*
 * Gives the modes their two shared steps: StandardRecord fills a frame's record from its tag and
 * the detector, and Forward passes frame and record to the calibration plug-in.
 */
#include "drivers/q2/modes/AcquireImgMode.h"

#include <cstring>

#include "drivers/q2/detector/DetectorQ2.h"
#include "fpd/IFpdCalibration.h"

FpdCaliFrameInfo AcquireImgMode::StandardRecord(uint16_t frameNumber, int32_t frameKind, const Q2FrameTag& tag) const
{
    FpdCaliFrameInfo info;
    std::memset(&info, 0, sizeof(info));
    info.frameNumber = frameNumber;
    info.frameKind = static_cast<uint32_t>(frameKind);
    info.exposureDelay = m_detector->ExposureDelayMs();
    info.exposureLine = 0xFFFF;
    info.imageId = tag.imageId;
    return info;
}

void AcquireImgMode::Forward(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info) const
{
    // Without a plug-in the frame is dropped silently.
    if (IFpdCalibration* calibration = m_detector->CalibrationPlugin())
        calibration->CorrectImage(data, length, &info);
}
