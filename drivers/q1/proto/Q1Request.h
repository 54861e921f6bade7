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
// Ownership: the frame lives inside the object (no allocation); copies copy
// the bytes and the payload length, so a base copy of any request class is
// the same frame. Thread: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/q1/proto/Q1Frame.h"
#include "framework/util/ByteOrder.h"

namespace q1 {

class CQ1Request {
public:
    /// Size of the frame buffer.
    static constexpr size_t kBufferSize = 1472;
    /// Where the payload starts.
    static constexpr size_t kPayloadOffset = 10;
    /// The longest payload: a frame of 1030 bytes.
    static constexpr uint16_t kMaxPayload = 1018;
    /// Header, checksum and end byte around the payload.
    static constexpr uint16_t kOverhead = 12;

    /// Zero-filled buffer with bytes 0, 1 and 4 = 55 AB 55; payload length 2
    /// (both bytes 0).
    CQ1Request();
    CQ1Request(const CQ1Request&) = default;
    CQ1Request& operator=(const CQ1Request&) = default;
    virtual ~CQ1Request();

    /// The checksum byte written after the payload: 0 for every request (the
    /// panel does not check it).
    virtual uint8_t GetChecksum() const;

    // ---- the six frame views ----

    /// The first byte of the frame (kBufferSize bytes, owned by this object).
    const uint8_t* Packet() const { return m_buffer; }
    /// Writes the length field (payload length + 3), the checksum byte and
    /// 0xAA after the payload; returns the total length (payload length + 12).
    uint16_t Finalize();
    /// The big-endian length field of bytes 5-6 (as the last Finalize left it).
    uint16_t LengthField() const { return ReadBe16(&m_buffer[5]); }
    uint8_t SeqNo() const { return m_buffer[7]; }
    void SetSeqNo(uint8_t value) { m_buffer[7] = value; }
    /// Byte 8; 0 in every request.
    uint8_t Reserved() const { return m_buffer[8]; }
    void SetReserved(uint8_t value) { m_buffer[8] = value; }
    uint8_t Cmd() const { return m_buffer[9]; }
    void SetCmd(uint8_t value) { m_buffer[9] = value; }

    /// Payload bytes so far.
    uint16_t PayloadLength() const { return m_payloadLength; }

protected:
    /// Empties the payload (the bytes stay in the buffer until overwritten).
    void ClearPayload() { m_payloadLength = 0; }

    // Appending, for the request classes. Each append is all or nothing: a
    // value or block that would take the payload past kMaxPayload is skipped
    // and the payload stays as it was.
    void AppendU8(uint8_t value);
    void AppendU16BE(uint16_t value);
    void AppendU32BE(uint32_t value);
    /// `count` bytes of `bytes` (nothing for a null pointer).
    void AppendBytes(const uint8_t* bytes, size_t count);
    /// `count` copies of `value`.
    void AppendFill(uint8_t value, size_t count);

private:
    bool Fits(size_t count) const { return count <= size_t{kMaxPayload} - m_payloadLength; }
    uint8_t* PayloadEnd() { return m_buffer + kPayloadOffset + m_payloadLength; }

    uint8_t m_buffer[kBufferSize];
    uint16_t m_payloadLength = 2;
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
