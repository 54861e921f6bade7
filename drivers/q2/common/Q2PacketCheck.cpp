/*
 * Passes the splitter both changing values, read afresh for each call.
 */
#include "drivers/q2/common/Q2PacketCheck.h"

#include "framework/attributes/Attr.h"

namespace q2 {

bool CheckQ2Packet(Q2FrameSplitter split, bool destroying, const CAttr* dataBytesPerPacket,
                   const std::atomic<int32_t>& previewDivisor, const uint8_t* data, int32_t length, bool* complete,
                   int32_t* packetLength)
{
    // Cleared before the destroying test, so that an early false never leaves an old true behind;
    // *packetLength is not touched on that path.
    if (complete != nullptr) *complete = false;
    if (destroying) return false;
    const int32_t bytesPerPacket = dataBytesPerPacket != nullptr ? dataBytesPerPacket->GetInt() : 0;
    return split(data, length, complete, packetLength, bytesPerPacket,
                 previewDivisor.load(std::memory_order_relaxed));
}

} // namespace q2
