#include "drivers/corvo/image/CorvoFrameSlots.h"

namespace corvo {

bool FrameSlots::Store(int32_t index, uint32_t frame, const void* pixels, uint32_t byteCount)
{
    if (!InRange(index)) return false;
    // The copy is made before the lock: a task taking another slot waits
    // for no memcpy.
    CDataBlock copy(pixels, byteCount);
    std::lock_guard<std::mutex> hold(m_lock);
    FrameSlot& slot = m_slots[static_cast<size_t>(index)];
    slot.frameNumber = frame;
    slot.firstWord = kFirstWord + static_cast<uint32_t>(index);
    slot.valid = true;
    slot.consumed = false;
    slot.pixels = std::move(copy);
    return true;
}

void FrameSlots::Invalidate(int32_t index)
{
    if (!InRange(index)) return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_slots[static_cast<size_t>(index)].valid = false;
}

void FrameSlots::InvalidateTaken(int32_t index)
{
    if (!InRange(index)) return;
    std::lock_guard<std::mutex> hold(m_lock);
    FrameSlot& slot = m_slots[static_cast<size_t>(index)];
    if (slot.consumed) slot.valid = false;
}

bool FrameSlots::IsValid(int32_t index) const
{
    if (!InRange(index)) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    return m_slots[static_cast<size_t>(index)].valid;
}

uint32_t FrameSlots::FrameNumber(int32_t index) const
{
    if (!InRange(index)) return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    return m_slots[static_cast<size_t>(index)].frameNumber;
}

bool FrameSlots::Take(int32_t index, FrameSlot& out)
{
    if (!InRange(index)) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    FrameSlot& slot = m_slots[static_cast<size_t>(index)];
    if (!slot.valid || slot.consumed) return false;
    slot.consumed = true;
    out.frameNumber = slot.frameNumber;
    out.firstWord = slot.firstWord;
    out.valid = true;
    out.consumed = true;
    out.pixels = slot.pixels;
    return true;
}

} // namespace corvo
