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
// append that would take the payload past 1018 bytes is skipped whole.
//
// The two flag bytes travel with the request and its copies but never enter
// the frame.
//
// Ownership: the frame lives inside the object (no allocation); copies copy
// the bytes. Thread: one thread at a time (a request is built on the stack
// of the thread that sends it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/util/ByteOrder.h"

namespace q2 {

class CQ2Request {
public:
    /// Size of the frame buffer.
    static constexpr size_t kBufferSize = 1472;
    /// Where the payload starts.
    static constexpr size_t kPayloadOffset = 10;
    /// The longest payload: a frame of 1030 bytes.
    static constexpr uint16_t kMaxPayload = 1018;
    /// Header, checksum and end byte around the payload.
    static constexpr uint16_t kOverhead = 12;

    /// Zero-filled buffer with bytes 0-4 = 55 AB 00 00 55; payload length 0;
    /// both flags 0.
    CQ2Request();
    CQ2Request(const CQ2Request&) = default;
    CQ2Request& operator=(const CQ2Request&) = default;
    virtual ~CQ2Request();

    /// The checksum byte written after the payload. No request overrides it:
    /// the panel does not check it, and it is always 0.
    virtual uint8_t GetChecksum() const;

    /// Completes the frame and returns its total length: a payload shorter
    /// than 2 bytes is padded with zeros to 2, then the length field, the
    /// checksum byte and 0xAA are written. Running it again gives the same
    /// bytes and length.
    uint16_t Finalize();

    // ---- the eight frame properties ----

    /// The first byte of the frame (kBufferSize bytes, owned by this object).
    const uint8_t* Packet() const { return m_buffer; }
    /// The total length of the frame; runs Finalize.
    uint16_t PacketLength() { return Finalize(); }
    /// The big-endian length field of bytes 5-6 (as the last Finalize left it).
    uint16_t LengthField() const { return ReadBe16(&m_buffer[5]); }
    uint8_t SeqNo() const { return m_buffer[7]; }
    void SetSeqNo(uint8_t value) { m_buffer[7] = value; }
    /// Byte 8; nothing in the driver writes it.
    uint8_t Reserved() const { return m_buffer[8]; }
    void SetReserved(uint8_t value) { m_buffer[8] = value; }
    uint8_t Cmd() const { return m_buffer[9]; }
    void SetCmd(uint8_t value) { m_buffer[9] = value; }
    uint8_t Flag1() const { return m_flag1; }
    uint8_t Flag2() const { return m_flag2; }

    /// Payload bytes appended so far.
    uint16_t PayloadLength() const { return m_payloadLength; }

protected:
    // Appending, for the request classes. Each append is all or nothing: a
    // value or block that would take the payload past kMaxPayload is skipped
    // and the payload stays as it was.
    void AppendU8(uint8_t value);
    void AppendU16BE(uint16_t value);
    void AppendU16LE(uint16_t value);
    void AppendU32BE(uint32_t value);
    void AppendU32LE(uint32_t value);
    /// `count` bytes of `bytes` (nothing for a null pointer).
    void AppendBytes(const uint8_t* bytes, size_t count);
    /// `count` copies of `value`.
    void AppendFill(uint8_t value, size_t count);
    /// A text field of `width` bytes: the text's bytes cut at `width` (no
    /// terminating zero then), the rest of the field zero. Nothing of an
    /// earlier text of the same request shows through.
    void AppendTextField(std::string_view text, size_t width);
    /// The four numbers of a dotted address "%d.%d.%d.%d", one byte each (low
    /// 8 bits) in text order; four zero bytes when the text does not hold all
    /// four numbers.
    void AppendIPv4(std::string_view text);

    /// The whole frame buffer (kBufferSize bytes), for a request that is a
    /// copy of a received frame rather than a built one.
    uint8_t* MutablePacket() { return m_buffer; }

    void SetFlags(bool flag1, bool flag2)
    {
        m_flag1 = flag1 ? 1 : 0;
        m_flag2 = flag2 ? 1 : 0;
    }

private:
    /// Room for `count` more payload bytes within kMaxPayload.
    bool Fits(size_t count) const { return count <= size_t{kMaxPayload} - m_payloadLength; }
    uint8_t* PayloadEnd() { return m_buffer + kPayloadOffset + m_payloadLength; }

    uint8_t m_buffer[kBufferSize];
    uint16_t m_payloadLength = 0;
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
