#include "drivers/shared/link/ResponseRing.h"

namespace q2 {

bool CQ2ResponseRing::Park(const uint8_t* frame, uint32_t length)
{
    if (frame == nullptr || length == 0) return false;
    return m_ring.Push(CDataBlock(frame, length));
}

bool CQ2ResponseRing::Park(const CDataBlock& block) { return m_ring.Push(block); }

bool CQ2ResponseRing::Find(uint8_t command, CDataBlock& copy)
{
    return m_ring.CopyFirst([this, command](const CDataBlock& block) { return CommandAt(block) == command; }, copy);
}

bool CQ2ResponseRing::Take(uint8_t command)
{
    return m_ring.RemoveFirst([this, command](const CDataBlock& block) { return CommandAt(block) == command; });
}

int32_t CQ2ResponseRing::CommandAt(const CDataBlock& block) const
{
    if (m_rule != nullptr) return m_rule(block);
    const uint8_t* bytes = block.Data();
    return bytes != nullptr && m_commandOffset < block.Length() ? bytes[m_commandOffset] : -1;
}

} // namespace q2
