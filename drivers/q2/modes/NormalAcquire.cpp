/*
 * Passes frames to the plug-in and reports each as handled, keeping no state between frames.
 */
#include "drivers/q2/modes/NormalAcquire.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2Messages.h"

namespace q2 {

void NormalAcquire::OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                            Q2FrameTag tag)
{
    FpdCaliFrameInfo info = StandardRecord(frameNumber, frameKind, tag);
    // This value stays in the record unless the panel runs cycle acquisition. Both attributes are
    // read for each frame, so a changed setting applies from the next one.
    info.exposureStatus = 0xFF;
    // Only cycle acquisition reports where the exposure fell in the frame.
    if (m_host.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Inner &&
        m_host.ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq) {
        info.exposureLine = tag.exposureLine;
        info.exposureStatus = tag.exposureStatus;
    }
    Forward(data, length, info);
}

void NormalAcquire::OnAcquireEnd() { m_host.Post(q2msg::kMsgFrameHandled); }

} // namespace q2
