/*
 * Passes free-sync frames to the plug-in with their exposure data and reports each as handled; it
 * keeps no state and leaves the correction option alone.
 */
#include "drivers/q2/modes/FreeSyncAcquire.h"

#include "drivers/q2/fsm/Q2Messages.h"

namespace q2 {

void FreeSyncAcquire::OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                              Q2FrameTag tag)
{
    FpdCaliFrameInfo info = StandardRecord(frameNumber, frameKind, tag);
    info.exposureLine = tag.exposureLine;
    info.exposureStatus = tag.exposureStatus;
    Forward(data, length, info);
}

void FreeSyncAcquire::OnAcquireEnd() { m_host.Post(q2msg::kMsgFrameHandled); }

} // namespace q2
