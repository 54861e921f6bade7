/*
 * Parks panel answers in the shared ring and finds or removes them by command code, with CommandAt
 * as the one matching rule for both.
 */
#include "drivers/shared/link/ResponseRing.h"

namespace drv {

bool CResponseRing::Park(const uint8_t* frame, uint32_t length)
{
    if (frame == nullptr || length == 0) return false;
    return m_ring.Push(CDataBlock(frame, length));
}

bool CResponseRing::Park(const CDataBlock& block) { return m_ring.Push(block); }

bool CResponseRing::Find(uint8_t command, CDataBlock& copy)
{
    return m_ring.CopyFirst([this, command](const CDataBlock& block) { return CommandAt(block) == command; }, copy);
}

bool CResponseRing::Take(uint8_t command)
{
    return m_ring.RemoveFirst([this, command](const CDataBlock& block) { return CommandAt(block) == command; });
}

int32_t CResponseRing::CommandAt(const CDataBlock& block) const
{
    if (m_rule != nullptr) return m_rule(block);
    const uint8_t* bytes = block.Data();
    // The byte widens to 0..255, so -1 for a short or empty frame can never equal a uint8_t
    // command.
    return bytes != nullptr && m_commandOffset < block.Length() ? bytes[m_commandOffset] : -1;
}

} // namespace drv
