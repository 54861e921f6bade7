// CQ2Ack2Detector: the host's acknowledgement of an image control frame
// (0xABBA): the control frame echoed back as it arrived, with byte 23 set to
// 1 (acknowledged) and byte 24 the incomplete mark (1: the frame that just
// ended arrived incomplete).
//
// The copy is bounded by the request's 1472-byte buffer whatever length the
// received frame claims; Length() is the number of bytes to send. The echo
// is sent as it stands: Finalize (PacketLength) is not for this request.
//
// Ownership and threads: as CQ2Request (built on the receive thread's stack).
#pragma once

#include <cstdint>

#include "drivers/q2/proto/Q2Request.h"

namespace q2 {

class CQ2Ack2Detector : public CQ2Request {
public:
    static constexpr uint16_t kAckByte = 23;
    static constexpr uint16_t kIncompleteByte = 24;

    /// Copies at most kBufferSize bytes of `frame` (`length` bytes; nothing
    /// for null or a non-positive length) and sets byte 23 to 1.
    CQ2Ack2Detector(const uint8_t* frame, int32_t length);
    ~CQ2Ack2Detector() override = default;

    uint8_t Ack() const { return Packet()[kAckByte]; }
    void SetAck(uint8_t value) { MutablePacket()[kAckByte] = value; }
    void SetIncomplete(uint8_t value) { MutablePacket()[kIncompleteByte] = value; }
    /// The bytes to send: the received frame's length, at most kBufferSize.
    uint16_t Length() const { return m_length; }

private:
    uint16_t m_length = 0;
};

} // namespace q2
