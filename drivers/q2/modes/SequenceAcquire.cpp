/*
 * Runs each sequence frame through the base class in two steps, building the record and then
 * forwarding it, and turns the acquisition's end into a message to the main machine.
 */
#include "drivers/q2/modes/SequenceAcquire.h"

#include "drivers/q2/fsm/Q2Messages.h"

namespace q2 {

void SequenceAcquire::OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                              Q2FrameTag tag)
{
    FpdCaliFrameInfo info = StandardRecord(frameNumber, frameKind, tag);
    info.exposureStatus = 0;
    Forward(data, length, info);
}

void SequenceAcquire::OnAcquireEnd() { m_host.Post(q2msg::kMsgSequenceFrameHandled); }

} // namespace q2
