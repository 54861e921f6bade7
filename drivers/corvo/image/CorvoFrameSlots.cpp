#include "drivers/corvo/image/CorvoFrameSlots.h"

#include <cstring>

namespace corvo {

bool FrameSlots::Store(int32_t index, uint32_t frame, const void* pixels, uint32_t byteCount)
{
    if (!InRange(index)) return false;
    // The copy is made outside the lock, into the spare buffer when it fits:
    // a task taking another slot waits for no memcpy.
    CDataBlock copy;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        copy = std::move(m_spare);
    }
    if (byteCount != 0 && copy.Length() == byteCount && pixels != nullptr)
        std::memcpy(copy.Data(), pixels, byteCount);
    else
        copy = CDataBlock(pixels, byteCount);
    CDataBlock previous;
    std::lock_guard<std::mutex> hold(m_lock);
    FrameSlot& slot = m_slots[static_cast<size_t>(index)];
    slot.frameNumber = frame;
    slot.firstWord = kFirstWord + static_cast<uint32_t>(index);
    slot.valid = true;
    slot.consumed = false;
    previous = std::move(slot.pixels);
    slot.pixels = std::move(copy);
    if (m_spare.Empty()) m_spare = std::move(previous);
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
    // A consumed slot's pixels are never read again: they go with the frame.
    out.pixels = std::move(slot.pixels);
    return true;
}

void FrameSlots::Recycle(CDataBlock&& pixels)
{
    CDataBlock kept = std::move(pixels);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_spare.Empty()) m_spare = std::move(kept);
}

} // namespace corvo
