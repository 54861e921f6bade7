#include "drivers/q1/proto/Q1Response.h"

#include <cstring>

namespace q1 {

namespace {

/// Bytes of the length field that are no data: bytes 7 to 11.
constexpr uint32_t kAnswerHeaderBytes = 5;

} // namespace

const uint8_t* CQ1Response::Take(uint32_t size)
{
    if (Prefix() != Enm_Q1Prefix_Response) return nullptr;
    // The data end by the length field...
    if (uint32_t{m_cursor} + size + kAnswerHeaderBytes > Length()) return nullptr;
    // ...and never beyond what was delivered.
    const uint32_t start = kQ1ResponseDataOffset + uint32_t{m_cursor};
    if (!Has(start, size)) return nullptr;
    m_cursor = static_cast<uint16_t>(m_cursor + size);
    return m_frame + start;
}

bool CQ1Response::ReadU16(uint16_t& value)
{
    const uint8_t* p = Take(2);
    if (p == nullptr) return false;
    value = ReadBe16(p);
    return true;
}

bool CQ1Response::ReadBytes(uint8_t* destination, uint16_t count)
{
    if (count != 0 && destination == nullptr) return false;
    const uint8_t* p = Take(count);
    if (p == nullptr) return false;
    if (count != 0) std::memcpy(destination, p, count);
    return true;
}

} // namespace q1
