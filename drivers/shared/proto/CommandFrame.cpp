/*
 * Builds a command frame in a fixed buffer: the constructor writes the constant header bytes, the
 * Append methods add payload fields at the payload's end, and WriteTrailer completes the frame.
 * The payload length is the state they share, and it decides where the next field and the trailer
 * go. WriteTrailer has to come after the last append, because a later field would overwrite the
 * checksum and the end byte.
 */
#include "drivers/shared/proto/CommandFrame.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "drivers/shared/proto/AddressText.h"
#include "framework/util/ByteOrder.h"

namespace drv {

// A requested zero payload counts as already appended, so later fields follow it; it is cut to
// kMaxPayload.
CCommandFrame::CCommandFrame(uint16_t zeroPayload)
    : m_payloadLength(std::min(zeroPayload, kMaxPayload))
{
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_buffer[0] = 0x55;
    m_buffer[1] = 0xAB;
    m_buffer[4] = 0x55;
}

CCommandFrame::~CCommandFrame() = default;

uint8_t CCommandFrame::GetChecksum() const { return 0; }

uint16_t CCommandFrame::WriteTrailer()
{
    // A payload of 4 bytes gives 7, stored as 00 07 in bytes 5 and 6. It is written before
    // GetChecksum runs, so the header is complete by then.
    WriteBe16(&m_buffer[5], static_cast<uint16_t>(m_payloadLength + 3));
    m_buffer[kPayloadOffset + m_payloadLength] = GetChecksum();
    m_buffer[kPayloadOffset + m_payloadLength + 1] = 0xAA;
    return static_cast<uint16_t>(m_payloadLength + kOverhead);
}

void CCommandFrame::AppendBytes(const uint8_t* bytes, size_t count)
{
    // A field that doesn't fit is left out whole, and the caller gets no sign of it.
    if (bytes == nullptr || count == 0 || !Fits(count)) return;
    std::memcpy(PayloadEnd(), bytes, count);
    m_payloadLength = static_cast<uint16_t>(m_payloadLength + count);
}

void CCommandFrame::AppendFill(uint8_t value, size_t count)
{
    if (count == 0 || !Fits(count)) return;
    std::memset(PayloadEnd(), value, count);
    m_payloadLength = static_cast<uint16_t>(m_payloadLength + count);
}

void CCommandFrame::AppendU8(uint8_t value) { AppendBytes(&value, 1); }

void CCommandFrame::AppendU16BE(uint16_t value)
{
    uint8_t bytes[2];
    WriteBe16(bytes, value);
    AppendBytes(bytes, sizeof bytes);
}

void CCommandFrame::AppendU16LE(uint16_t value)
{
    uint8_t bytes[2];
    WriteLe16(bytes, value);
    AppendBytes(bytes, sizeof bytes);
}

void CCommandFrame::AppendU32BE(uint32_t value)
{
    uint8_t bytes[4];
    WriteBe32(bytes, value);
    AppendBytes(bytes, sizeof bytes);
}

void CCommandFrame::AppendU32LE(uint32_t value)
{
    uint8_t bytes[4];
    WriteLe32(bytes, value);
    AppendBytes(bytes, sizeof bytes);
}

void CCommandFrame::AppendTextField(std::string_view text, size_t width)
{
    if (width == 0 || !Fits(width)) return;
    uint8_t* field = PayloadEnd();
    std::memset(field, 0, width);
    // Longer text is cut at the width, and text that fills the field has no closing zero.
    std::memcpy(field, text.data(), std::min(width, text.size()));
    m_payloadLength = static_cast<uint16_t>(m_payloadLength + width);
}

void CCommandFrame::AppendIPv4(std::string_view text)
{
    std::array<int32_t, 4> numbers{};
    if (!ParseDottedQuad(text, numbers)) numbers = {0, 0, 0, 0};
    uint8_t bytes[4];
    // Only the low byte is kept: 256 becomes 0 and -1 becomes 255.
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(numbers[i] & 0xFF);
    AppendBytes(bytes, sizeof bytes);
}

} // namespace drv
