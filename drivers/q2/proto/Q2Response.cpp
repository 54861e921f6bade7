#include "drivers/q2/proto/Q2Response.h"

#include <cstring>

#include "framework/util/ByteOrder.h"

namespace q2 {

namespace {

/// Bytes before a command frame's payload: 10 in a push, 12 in a response.
constexpr uint32_t kPushPayloadOffset = 10;
constexpr uint32_t kResponsePayloadOffset = 12;

} // namespace

const uint8_t* CQ2Response::Take(uint32_t size)
{
    const uint16_t head = Head();
    if (m_length < 2 || (head != kQ2WordCommand && head != kQ2WordNone)) return nullptr;
    return TakeData(size, IsPush() ? kPushPayloadOffset : kResponsePayloadOffset,
                    static_cast<uint32_t>(HeaderBytes()));
}

bool CQ2Response::ReadU8(uint8_t& value)
{
    const uint8_t* p = Take(1);
    if (p == nullptr) return false;
    value = p[0];
    return true;
}

bool CQ2Response::ReadU32(uint32_t& value)
{
    const uint8_t* p = Take(4);
    if (p == nullptr) return false;
    value = ReadLe32(p);
    return true;
}

CDataBlock CQ2Response::ToDataBlock() const
{
    if (m_length < kResponsePayloadOffset) return CDataBlock();
    if (!IsPush()) return CDataBlock(m_frame, m_length);

    CDataBlock block(uint32_t{m_length} + 2);
    uint8_t* out = block.Data();
    out[0] = m_frame[0];
    out[1] = m_frame[1];
    out[2] = 0x00;
    std::memcpy(out + 3, m_frame + 3, 6); // bytes 3-8: the push's length field stays
    out[9] = kQ2ResultSuccess;
    out[10] = m_frame[9];
    out[11] = 0x00;
    // The push's bytes from 10 on, all but the last delivered one; the
    // block's last byte stays 0.
    std::memcpy(out + kResponsePayloadOffset, m_frame + kPushPayloadOffset, m_length - kPushPayloadOffset - 1u);
    return block;
}

} // namespace q2
