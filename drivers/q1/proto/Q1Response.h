// CQ1Response: a read-only view of one frame received from a Q1 panel: the
// fields of an image data packet, the fields of a command answer, and a
// read cursor over the answer's data (layouts in Q1Frame.h).
//
// Every view reads the frame when asked (nothing is cached) and checks its
// bytes against the frame length the owner set: a view past it gives 0 or
// null. The readers check the answer's length field as well as that frame
// length, so a frame that claims more than was delivered is never read past
// its end.
//
// Ownership: the frame belongs to the caller and must stay valid while the
// view is used (the connection's buffer during OnPacket, a ring slot while
// the waiting side holds it). Copies view the same bytes. Thread: one thread.
#pragma once

#include <cstdint>

#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/shared/proto/ReceivedFrame.h"
#include "framework/util/ByteOrder.h"

namespace q1 {

class CQ1Response : public drv::CReceivedFrame {
public:
    using drv::CReceivedFrame::CReceivedFrame;

    // ---- the views ----

    /// Bytes 0-1 LE (Enm_Q1Prefix).
    uint16_t Prefix() const { return Le16(0); }
    /// Byte 2 of an image packet.
    uint8_t SubFrame() const { return Has(2, 1) ? m_frame[2] : 0; }
    /// Bytes 4-5 LE of an image packet.
    uint16_t FrameNo() const { return Le16(4); }
    /// Bytes 6-7 LE of an image packet.
    uint16_t PacketNo() const { return Le16(6); }
    /// Bytes 8-9 LE of an image packet.
    uint16_t PositionWord() const { return Le16(8); }
    /// Byte 10 on: an image packet's pixels; null when the frame ends before.
    const uint8_t* Data() const { return At(kQ1ImagePacketHeader); }
    // Bytes 5-6 BE, the length field of a command answer: Length().
    /// Byte 7, the panel's sequence number.
    const uint8_t* SeqNo() const { return At(7); }
    const uint8_t* Byte8() const { return At(8); }
    /// Byte 9, the acknowledgement.
    const uint8_t* Ack() const { return At(9); }
    /// Byte 10, the command answered.
    const uint8_t* Cmd() const { return At(10); }
    const uint8_t* Byte11() const { return At(11); }

    // ---- data readers ----
    // ReadU16 (high byte first) and ReadBytes read the next bytes of a
    // command answer's data (from byte 12 + cursor) and advance the cursor;
    // false, with nothing read and neither cursor nor output changed, for a
    // frame that is no answer (prefix not 0xAB55), or when the bytes would
    // pass the data's end by the length field (L - 5 data bytes) or the
    // delivered bytes.

private:
    const uint8_t* Take(uint32_t size) override;
};

} // namespace q1
