#include "drivers/q2/proto/Q2Request.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "drivers/q2/proto/Q2AddressText.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

CQ2Request::CQ2Request()
{
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_buffer[0] = 0x55;
    m_buffer[1] = 0xAB;
    m_buffer[4] = 0x55;
}

CQ2Request::~CQ2Request() = default;

uint8_t CQ2Request::GetChecksum() const { return 0; }

uint16_t CQ2Request::Finalize()
{
    if (m_payloadLength < 2) {
        if (m_payloadLength == 0) m_buffer[kPayloadOffset] = 0;
        m_buffer[kPayloadOffset + 1] = 0;
        m_payloadLength = 2;
    }
    const uint16_t field = static_cast<uint16_t>(m_payloadLength + 3);
    WriteBe16(&m_buffer[5], field);
    m_buffer[kPayloadOffset + m_payloadLength] = GetChecksum();
    m_buffer[kPayloadOffset + m_payloadLength + 1] = 0xAA;
    return static_cast<uint16_t>(m_payloadLength + kOverhead);
}

void CQ2Request::AppendBytes(const uint8_t* bytes, size_t count)
{
    if (bytes == nullptr || count == 0 || !Fits(count)) return;
    std::memcpy(PayloadEnd(), bytes, count);
    m_payloadLength = static_cast<uint16_t>(m_payloadLength + count);
}

void CQ2Request::AppendFill(uint8_t value, size_t count)
{
    if (count == 0 || !Fits(count)) return;
    std::memset(PayloadEnd(), value, count);
    m_payloadLength = static_cast<uint16_t>(m_payloadLength + count);
}

void CQ2Request::AppendU8(uint8_t value) { AppendBytes(&value, 1); }

void CQ2Request::AppendU16BE(uint16_t value)
{
    uint8_t bytes[2];
    WriteBe16(bytes, value);
    AppendBytes(bytes, sizeof bytes);
}

void CQ2Request::AppendU16LE(uint16_t value)
{
    uint8_t bytes[2];
    WriteLe16(bytes, value);
    AppendBytes(bytes, sizeof bytes);
}

void CQ2Request::AppendU32BE(uint32_t value)
{
    uint8_t bytes[4];
    WriteBe32(bytes, value);
    AppendBytes(bytes, sizeof bytes);
}

void CQ2Request::AppendU32LE(uint32_t value)
{
    uint8_t bytes[4];
    WriteLe32(bytes, value);
    AppendBytes(bytes, sizeof bytes);
}

void CQ2Request::AppendTextField(std::string_view text, size_t width)
{
    if (width == 0 || !Fits(width)) return;
    uint8_t* field = PayloadEnd();
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
    m_payloadLength = static_cast<uint16_t>(m_payloadLength + width);
}

void CQ2Request::AppendIPv4(std::string_view text)
{
    std::array<int32_t, 4> numbers{};
    if (!ParseDottedQuad(text, numbers)) numbers = {0, 0, 0, 0};
    uint8_t bytes[4];
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(numbers[i] & 0xFF);
    AppendBytes(bytes, sizeof bytes);
}

} // namespace q2
