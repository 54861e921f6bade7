// CQ2Response: a read-only view of one frame received from a Q2 panel, with
// named fields and a read cursor over a command frame's payload.
//
// Command frame (word 0xAB55, or 0x0000 read the same way); L is the
// big-endian length at bytes 5-6 and the frame has L + 9 bytes:
//
//   byte   push (byte 2 = 0xA5)   response (byte 2 anything else)
//   7      sequence number        sequence number
//   9      command code           result code (0x80 success, ...)
//   10     payload byte 0         command code echoed
//   11     payload                sub-status
//   12..   payload                payload byte 0 onward
//   last 2 checksum, 0xAA         checksum, 0xAA (neither is checked)
//
// The payload has L - 3 bytes in a push and L - 5 in a response.
//
// Every view reads the frame when asked (nothing is cached) and checks its
// bytes against the delivered length: a view past it gives 0 or null. The
// views are plain inline accessors: building a view per received image packet
// costs nothing but the three members.
//
// Ownership: the frame belongs to the caller and must stay valid while the
// view is used (the connection's buffer during OnPacket, a ring slot while
// the waiting side holds it). Copies view the same bytes. Thread: one thread.
#pragma once

#include <cstdint>

#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/shared/proto/ReceivedFrame.h"
#include "framework/files/DataBlock.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

class CQ2Response : public drv::CReceivedFrame {
public:
    using drv::CReceivedFrame::CReceivedFrame;

    // ---- the 32 views ----

    /// 1: bytes 0-1 LE, the frame kind word.
    uint16_t Head() const { return Le16(0); }
    /// 2: bytes 8-9 LE (image packet frame number).
    uint16_t FrameNo() const { return Le16(8); }
    /// 3: bytes 4-5 LE (image packet number).
    uint16_t PacketNo() const { return Le16(4); }
    /// 4: bytes 6-7 LE.
    uint16_t RowCode() const { return Le16(6); }
    /// 5: byte 16 on (image packet pixels); null when the frame ends before.
    const uint8_t* Pixels() const { return At(16); }
    /// 6: byte 2, the prefix (Enm_Q2Prefix marks a push).
    const uint8_t* Prefix() const { return At(2); }
    // 7: bytes 5-6 BE, L: Length().
    /// 8: byte 7.
    const uint8_t* SeqNo() const { return At(7); }
    /// 9: byte 8.
    const uint8_t* Byte8() const { return At(8); }
    /// 10: byte 9, the result code of a response or the command of a push.
    const uint8_t* Result() const { return At(9); }
    /// 11: the command code, byte 9 in a push and byte 10 in a response.
    const uint8_t* Cmd() const { return At(IsPush() ? 9 : 10); }
    /// 12: byte 11.
    const uint8_t* SubStatus() const { return At(11); }
    /// 13: L - 3 in a push, L - 5 otherwise; never below 0.
    uint16_t PayloadLength() const
    {
        const int32_t h = HeaderBytes();
        const int32_t l = Length();
        return static_cast<uint16_t>(l > h ? l - h : 0);
    }
    /// 14-17: bytes 4-5, 6-7, 8-9, 10-11 LE.
    uint16_t Word4() const { return Le16(4); }
    uint16_t Word6() const { return Le16(6); }
    uint16_t Word8() const { return Le16(8); }
    uint16_t Word10() const { return Le16(10); }
    /// 18-25: bytes 12 to 19.
    const uint8_t* Byte12() const { return At(12); }
    const uint8_t* Byte13() const { return At(13); }
    const uint8_t* Byte14() const { return At(14); }
    const uint8_t* Byte15() const { return At(15); }
    const uint8_t* Byte16() const { return At(16); }
    const uint8_t* Byte17() const { return At(17); }
    const uint8_t* Byte18() const { return At(18); }
    const uint8_t* Byte19() const { return At(19); }
    /// 26: bytes 20-21 LE.
    uint16_t Word20() const { return Le16(20); }
    /// 27-29: bytes 22 to 24.
    const uint8_t* Byte22() const { return At(22); }
    const uint8_t* Byte23() const { return At(23); }
    const uint8_t* Byte24() const { return At(24); }
    /// 30: bytes 26-27 LE.
    uint16_t Word26() const { return Le16(26); }
    /// 31: bytes 32-33 LE.
    uint16_t Word32() const { return Le16(32); }
    /// 32: uint32 LE at 28-31 in an image control frame, at 12-15 otherwise.
    uint32_t Value32() const { return Le32(Head() == kQ2WordImageControl ? 28 : 12); }

    /// True when byte 2 is Enm_Q2Prefix.
    bool IsPush() const { return m_length > 2 && m_frame[2] == Enm_Q2Prefix; }

    // ---- payload readers ----
    // Each reads the next bytes of a command frame's payload (word 0xAB55 or
    // 0) and advances the cursor; false, with nothing read and the cursor
    // unchanged, for another kind of frame, or when the bytes would pass the
    // payload's end (by L) or the delivered bytes.

    // ReadU16 (high byte first) and ReadBytes as every received frame.
    bool ReadU8(uint8_t& value);
    /// Low byte first.
    bool ReadU32(uint32_t& value);

    /// A copy of the frame in response layout, for the response ring: a
    /// response unchanged; a push two bytes longer with bytes 2 = 0, 9 = 0x80,
    /// 10 = its command, 11 = 0 and its payload from byte 12 (all but its last
    /// delivered byte; the block's last byte 0). Read through a view, that
    /// block is a successful response whose payload is 2 bytes shorter than
    /// the push's. Empty for a frame of fewer than 12 bytes.
    CDataBlock ToDataBlock() const;

private:
    /// Bytes of L that are not payload: 3 in a push, 5 in a response.
    int32_t HeaderBytes() const { return IsPush() ? 3 : 5; }
    const uint8_t* Take(uint32_t size) override;
};

} // namespace q2
