// CDetectorQ2 as the connection plug-in's data sink and the calibration
// plug-in's event sink. Every entry but the corrected frames
// (CCalibrationSinkBase) returns at once once the object is being
// destroyed, and none lets an exception out.
#include <cstring>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/common/Q2PacketCheck.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/proto/Q2FrameSplitter.h"
#include "drivers/shared/util/Caught.h"
#include "framework/attributes/Attr.h"

namespace q2 {

// --- IFpdConnDataSink ------------------------------------------------------
bool CDetectorQ2::CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength)
{
    return CheckQ2Packet(&q2::SplitQ2Frame, IsBeingDestroyed(), m_dataBytesPerPacket, m_shared.previewDivisor, data,
                         length, complete, packetLength);
}

// OnPacket, OnImage and the channel reports: DetectorQ2Dispatch.cpp.

// --- ICalibrationEventSink -------------------------------------------------
// Corrected frames and dark-frame requests go to the image channel's output.

void CDetectorQ2::TakeCorrectedFrame(bool ok, const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo* info)
{
    try {
        if (!ok || info == nullptr) {
            m_flows->ImageChannel().OnCorrectionFailed(info);
            return;
        }
        FpdCaliFrameInfo record;
        std::memcpy(&record, info, sizeof(record));
        m_flows->ImageChannel().OnCorrectedFrame(pixels, byteCount, record);
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "CorrectFinished");
    }
}

bool CDetectorQ2::RequestDarkImage(int32_t value, int32_t type)
{
    if (IsBeingDestroyed()) return false;
    try {
        m_flows->ImageChannel().OnDarkImageRequest(value, type);
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "RequestDarkImage");
    }
    return true;
}

} // namespace q2
