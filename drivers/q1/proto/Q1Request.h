// CQ1Request: one host-to-panel Q1 command frame, built in place.
//
// Layout (n = payload length; multi-byte payload values big-endian):
//
//   0-1  55 AB      prefix 0xAB55 read little-endian
//   2-3  00 00
//   4    55
//   5-6  n + 3      big-endian, counts bytes 7..9 and the payload
//   7    sequence number (stamped by the command link)
//   8    00
//   9    command code
//   10.. payload; a request without payload carries two zero bytes (n = 2)
//   10+n checksum byte (GetChecksum: always 0)
//   11+n AA
//
// A new request holds those two zero bytes; a request class that carries a
// payload clears it and appends its own. An append that would take the
// payload past 1018 bytes is skipped whole, and the frame still goes without
// it. Finalize writes the length field, checksum and end byte just before
// the frame is sent, and can run again with the same result.
//
// The frame and its appends are the ones the Q2 requests are built on
// (drivers/shared/proto/CommandFrame.h).
//
// Ownership: the frame lives inside the object (no allocation); copies copy
// the bytes and the payload length, so a base copy of any request class is
// the same frame. Thread: one thread at a time.
#pragma once

#include <cstdint>

#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/shared/proto/CommandFrame.h"

namespace q1 {

class CQ1Request : public drv::CCommandFrame {
public:
    /// Zero-filled buffer with bytes 0, 1 and 4 = 55 AB 55; payload length 2
    /// (both bytes 0).
    CQ1Request();
    CQ1Request(const CQ1Request&) = default;
    CQ1Request& operator=(const CQ1Request&) = default;
    ~CQ1Request() override;

    // ---- the six frame views: Packet, Finalize, LengthField, SeqNo,
    // Reserved (byte 8) and Cmd; all but Finalize are the shared frame's ----

    /// Writes the length field (payload length + 3), the checksum byte and
    /// 0xAA after the payload; returns the total length (payload length + 12).
    uint16_t Finalize() { return WriteTrailer(); }
};

/// A request whose command code is n (its low 8 bits). Used as it is for the
/// commands without payload, and as the base of the request classes of one
/// code.
template <int32_t n>
class CQ1RequestT : public CQ1Request {
public:
    CQ1RequestT() { SetCmd(static_cast<uint8_t>(n & 0xFF)); }
    ~CQ1RequestT() override = default;
};

} // namespace q1
