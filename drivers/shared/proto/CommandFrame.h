// CCommandFrame: the host-to-panel command frame that the panel protocols
// lay out alike, built in place: the header, appending the payload, and the
// length field, checksum and end byte written after it. Each protocol's
// request builds on it, adding its own start and Finalize.
//
// Layout (n = payload length, at most 1018 bytes):
//
//   0-1  55 AB      0xAB55 read little-endian
//   2-3  00 00
//   4    55
//   5-6  n + 3      big-endian, counts bytes 7..9 and the payload
//   7    sequence number (stamped by the command link)
//   8    00
//   9    command code
//   10.. payload
//   10+n checksum byte (GetChecksum: always 0)
//   11+n AA
//
// An append that would take the payload past 1018 bytes is skipped whole.
//
// Ownership: the frame lives inside the object (no allocation); copies copy
// the bytes. Thread: one thread at a time (a request is built on the stack
// of the thread that sends it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/util/ByteOrder.h"

namespace drv {

class CCommandFrame {
public:
    /// Size of the frame buffer.
    static constexpr size_t kBufferSize = 1472;
    /// Where the payload starts.
    static constexpr size_t kPayloadOffset = 10;
    /// The longest payload: a frame of 1030 bytes.
    static constexpr uint16_t kMaxPayload = 1018;
    /// Header, checksum and end byte around the payload.
    static constexpr uint16_t kOverhead = 12;

    CCommandFrame(const CCommandFrame&) = default;
    CCommandFrame& operator=(const CCommandFrame&) = default;
    virtual ~CCommandFrame();

    /// The checksum byte written after the payload. No request overrides it:
    /// the panel does not check it, and it is always 0.
    virtual uint8_t GetChecksum() const;

    // ---- the frame views ----

    /// The first byte of the frame (kBufferSize bytes, owned by this object).
    const uint8_t* Packet() const { return m_buffer; }
    /// The big-endian length field of bytes 5-6 (as the last Finalize left it).
    uint16_t LengthField() const { return ReadBe16(&m_buffer[5]); }
    uint8_t SeqNo() const { return m_buffer[7]; }
    void SetSeqNo(uint8_t value) { m_buffer[7] = value; }
    /// Byte 8; nothing in the drivers writes it.
    uint8_t Reserved() const { return m_buffer[8]; }
    void SetReserved(uint8_t value) { m_buffer[8] = value; }
    uint8_t Cmd() const { return m_buffer[9]; }
    void SetCmd(uint8_t value) { m_buffer[9] = value; }

    /// Payload bytes appended so far.
    uint16_t PayloadLength() const { return m_payloadLength; }

protected:
    /// Zero-filled buffer with bytes 0-4 = 55 AB 00 00 55, and a payload of
    /// `zeroPayload` zero bytes (at most kMaxPayload).
    explicit CCommandFrame(uint16_t zeroPayload = 0);

    /// Writes the length field, the checksum byte and 0xAA after the payload
    /// as it stands; returns the total length (payload length + 12).
    uint16_t WriteTrailer();

    /// Empties the payload (the bytes stay in the buffer until overwritten).
    void ClearPayload() { m_payloadLength = 0; }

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

private:
    /// Room for `count` more payload bytes within kMaxPayload.
    bool Fits(size_t count) const { return count <= size_t{kMaxPayload} - m_payloadLength; }
    uint8_t* PayloadEnd() { return m_buffer + kPayloadOffset + m_payloadLength; }

    uint8_t m_buffer[kBufferSize];
    uint16_t m_payloadLength = 0;
};

} // namespace drv
