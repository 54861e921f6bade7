#include "drivers/shared/proto/ReceivedFrame.h"

#include <cstring>

namespace drv {

const uint8_t* CReceivedFrame::TakeData(uint32_t size, uint32_t dataStart, uint32_t headerBytes)
{
    // The data end by the length field (it counts bytes 7 on)...
    if (uint32_t{m_cursor} + size + headerBytes > Length()) return nullptr;
    // ...and never beyond what was delivered.
    const uint32_t start = dataStart + uint32_t{m_cursor};
    if (!Has(start, size)) return nullptr;
    m_cursor = static_cast<uint16_t>(m_cursor + size);
    return m_frame + start;
}

bool CReceivedFrame::ReadU16(uint16_t& value)
{
    const uint8_t* p = Take(2);
    if (p == nullptr) return false;
    value = ReadBe16(p);
    return true;
}

bool CReceivedFrame::ReadBytes(uint8_t* destination, uint16_t count)
{
    if (count != 0 && destination == nullptr) return false;
    const uint8_t* p = Take(count);
    if (p == nullptr) return false;
    if (count != 0) std::memcpy(destination, p, count);
    return true;
}

} // namespace drv
