#include "drivers/q1/proto/Q1Request.h"

#include <cstring>

#include "framework/util/ByteOrder.h"

namespace q1 {

CQ1Request::CQ1Request()
{
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_buffer[0] = 0x55;
    m_buffer[1] = 0xAB;
    m_buffer[4] = kQ1CommandMark;
}

CQ1Request::~CQ1Request() = default;

uint8_t CQ1Request::GetChecksum() const { return 0; }

uint16_t CQ1Request::Finalize()
{
    WriteBe16(&m_buffer[5], static_cast<uint16_t>(m_payloadLength + 3));
    m_buffer[kPayloadOffset + m_payloadLength] = GetChecksum();
    m_buffer[kPayloadOffset + m_payloadLength + 1] = kQ1EndByte;
    return static_cast<uint16_t>(m_payloadLength + kOverhead);
}

void CQ1Request::AppendBytes(const uint8_t* bytes, size_t count)
{
    if (bytes == nullptr || count == 0 || !Fits(count)) return;
    std::memcpy(PayloadEnd(), bytes, count);
    m_payloadLength = static_cast<uint16_t>(m_payloadLength + count);
}

void CQ1Request::AppendFill(uint8_t value, size_t count)
{
    if (count == 0 || !Fits(count)) return;
    std::memset(PayloadEnd(), value, count);
    m_payloadLength = static_cast<uint16_t>(m_payloadLength + count);
}

void CQ1Request::AppendU8(uint8_t value) { AppendBytes(&value, 1); }

void CQ1Request::AppendU16BE(uint16_t value)
{
    uint8_t bytes[2];
    WriteBe16(bytes, value);
    AppendBytes(bytes, sizeof bytes);
}

void CQ1Request::AppendU32BE(uint32_t value)
{
    uint8_t bytes[4];
    WriteBe32(bytes, value);
    AppendBytes(bytes, sizeof bytes);
}

} // namespace q1
