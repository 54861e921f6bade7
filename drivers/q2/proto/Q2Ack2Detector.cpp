/*
 * Builds the reply in the request's own buffer, from a bounded copy of the received frame.
 */
#include "drivers/q2/proto/Q2Ack2Detector.h"

#include <algorithm>
#include <cstring>

namespace q2 {

CQ2Ack2Detector::CQ2Ack2Detector(const uint8_t* frame, int32_t length)
{
    std::memset(MutablePacket(), 0, kBufferSize);
    if (frame != nullptr && length > 0) {
        m_length = static_cast<uint16_t>(std::min<int64_t>(length, kBufferSize));
        std::memcpy(MutablePacket(), frame, m_length);
    }
    // Must follow the copy, which would overwrite byte 23.
    SetAck(1);
}

} // namespace q2
