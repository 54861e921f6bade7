// CQ2Request: one host-to-panel Q2 command frame, built in place.
//
// Layout (n = payload length, 2..1018 once finalised; multi-byte payload
// values big-endian unless a request says otherwise):
//
//   0-1  55 AB      frame kind 0xAB55 read little-endian
//   2-3  00 00
//   4    55
//   5-6  n + 3      big-endian, counts bytes 7..9 and the payload
//   7    sequence number (stamped by the command link)
//   8    00
//   9    command code (low 8 bits)
//   10.. payload
//   10+n checksum byte (GetChecksum: always 0)
//   11+n AA
//
// The constructor lays down the header; a request class's constructor
// appends the payload; Finalize (reached through PacketLength) writes the
// length field, checksum and end byte just before the frame is sent. An
// append that would take the payload past 1018 bytes is skipped whole. The
// frame and its appends are the ones Q1 shares (CommandFrame.h).
//
// The two flag bytes travel with the request and its copies but never enter
// the frame.
//
// Ownership: the frame lives inside the object (no allocation); copies copy
// the bytes. Thread: one thread at a time (a request is built on the stack
// of the thread that sends it).
#pragma once

#include <cstdint>

#include "drivers/shared/proto/CommandFrame.h"

namespace q2 {

class CQ2Request : public drv::CCommandFrame {
public:
    /// Zero-filled buffer with bytes 0-4 = 55 AB 00 00 55; payload length 0;
    /// both flags 0.
    CQ2Request();
    CQ2Request(const CQ2Request&) = default;
    CQ2Request& operator=(const CQ2Request&) = default;
    ~CQ2Request() override;

    /// Completes the frame and returns its total length: a payload shorter
    /// than 2 bytes is padded with zeros to 2, then the length field, the
    /// checksum byte and 0xAA are written. Running it again gives the same
    /// bytes and length.
    uint16_t Finalize();

    // ---- the frame properties beyond the shared frame's ----

    /// The total length of the frame; runs Finalize.
    uint16_t PacketLength() { return Finalize(); }
    uint8_t Flag1() const { return m_flag1; }
    uint8_t Flag2() const { return m_flag2; }

protected:
    void SetFlags(bool flag1, bool flag2)
    {
        m_flag1 = flag1 ? 1 : 0;
        m_flag2 = flag2 ? 1 : 0;
    }

private:
    uint8_t m_flag1 = 0;
    uint8_t m_flag2 = 0;
};

/// A request whose command code is fixed by n (its low 8 bits; n = 256,
/// Q2CMD_CONTROL_RELEASE, goes out as 0x00). Used as it is for the commands
/// without payload, and as the base of the request classes of one code.
template <int32_t n>
class CQ2RequestT : public CQ2Request {
public:
    CQ2RequestT() { SetCmd(static_cast<uint8_t>(n & 0xFF)); }
    ~CQ2RequestT() override = default;
};

} // namespace q2
