/*
 * Parks frames and works out their command code from the bytes at each lookup instead of storing
 * it. Find and Take match alike and start from the oldest, so a Take after a Find removes the same
 * answer as long as nobody else removed it in between.
 */
#include "drivers/q2/common/Q2ResponseRing.h"

#include "drivers/q2/proto/Q2FrameKind.h"

namespace q2 {

namespace {
constexpr uint32_t kPrefixOffset = 2;
constexpr uint32_t kPushCommandOffset = 9;
constexpr uint32_t kResponseCommandOffset = 10;
} // namespace

bool CQ2ResponseRing::Park(const uint8_t* frame, uint32_t length)
{
    // An empty frame is turned away before it can use up a slot.
    if (frame == nullptr || length == 0) return false;
    return m_ring.Push(CDataBlock(frame, length));
}

bool CQ2ResponseRing::Park(const CDataBlock& block) { return m_ring.Push(block); }

bool CQ2ResponseRing::Find(uint8_t command, CDataBlock& copy)
{
    // A frame too short for a code gives -1, which equals no command from 0 to 255.
    return m_ring.CopyFirst([this, command](const CDataBlock& block) { return CommandAt(block) == command; }, copy);
}

bool CQ2ResponseRing::Take(uint8_t command)
{
    return m_ring.RemoveFirst([this, command](const CDataBlock& block) { return CommandAt(block) == command; });
}

int32_t CQ2ResponseRing::CommandAt(const CDataBlock& block) const
{
    // Tested before the cast below, which would turn -1 into a huge offset.
    if (m_commandOffset == kByPrefix) return CommandOf(block);
    const uint8_t* bytes = block.Data();
    const uint32_t offset = static_cast<uint32_t>(m_commandOffset);
    return bytes != nullptr && offset < block.Length() ? bytes[offset] : -1;
}

int32_t CQ2ResponseRing::CommandOf(const CDataBlock& block)
{
    const uint8_t* bytes = block.Data();
    if (bytes == nullptr || block.Length() <= kPrefixOffset) return -1;
    const uint32_t offset = bytes[kPrefixOffset] == Enm_Q2Prefix ? kPushCommandOffset : kResponseCommandOffset;
    return offset < block.Length() ? bytes[offset] : -1;
}

} // namespace q2
