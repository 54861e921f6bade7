/*
 * Holds the pixel buffers of up to three parked frames, plus a small pool of reusable ones, behind
 * one mutex. A buffer comes from Spare, enters a slot through Store or Queue, leaves with Take and
 * returns through Recycle. Frames wait only behind a valid, untaken frame, because Take promotes
 * the first waiter at once and Invalidate drops them all. Helpers ending in Locked expect the
 * caller to hold m_lock, which is not recursive.
 */
#include "drivers/corvo/image/CorvoFrameSlots.h"

#include <cstring>

namespace corvo {

namespace {

/// Spare buffers kept: the frame being filled and the one in the machine's
/// hands; a burst beyond that allocates, and its extra buffers are freed.
constexpr size_t kMostSpares = 2;

} // namespace

FramePixels FramePixels::Make(uint32_t byteCount)
{
    if (byteCount == 0) return {};
    // Rounds up to whole pixels: 5 bytes get (5 + 1) / 2 = 3 pixels, while Length() still says 5.
    return FramePixels(MakePixelArray<uint16_t>((static_cast<size_t>(byteCount) + 1) / 2, false), byteCount);
}

bool FrameSlots::Store(int32_t index, uint32_t frame, const void* pixels, uint32_t byteCount)
{
    if (!InRange(index)) return false;
    // The copy is made outside the lock, into a spare buffer when one fits:
    // a task taking another slot waits for no memcpy.
    FramePixels copy;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        copy = TakeSpareLocked(byteCount);
    }
    if (copy.Empty()) copy = FramePixels::Make(byteCount);
    if (byteCount != 0 && pixels != nullptr) std::memcpy(copy.Data(), pixels, byteCount);
    return Store(index, frame, std::move(copy));
}

bool FrameSlots::Store(int32_t index, uint32_t frame, FramePixels&& pixels)
{
    // Taken over before the index check, so the caller's buffer is emptied even when the store is
    // refused.
    FramePixels incoming = std::move(pixels);
    if (!InRange(index)) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    KeepSpareLocked(PlaceLocked(index, frame, std::move(incoming)));
    return true;
}

bool FrameSlots::Queue(int32_t index, uint32_t frame, FramePixels&& pixels)
{
    FramePixels incoming = std::move(pixels);
    if (!InRange(index)) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    const FrameSlot& slot = m_slots[static_cast<size_t>(index)];
    // Nothing can be waiting behind an invalid or consumed slot, so filling it directly overtakes
    // no earlier frame.
    if (!slot.valid || slot.consumed) {
        KeepSpareLocked(PlaceLocked(index, frame, std::move(incoming)));
        return true;
    }
    Waiter waiter{frame, std::move(incoming)};
    if (m_waiting[static_cast<size_t>(index)].Push(std::move(waiter))) return true;
    // Relies on Push leaving its argument unmoved when it refuses; otherwise there would be no
    // buffer left to keep.
    KeepSpareLocked(std::move(waiter.pixels));
    return false;
}

FramePixels FrameSlots::PlaceLocked(int32_t index, uint32_t frame, FramePixels&& pixels)
{
    FrameSlot& slot = m_slots[static_cast<size_t>(index)];
    slot.frameNumber = frame;
    slot.firstWord = kFirstWord + static_cast<uint32_t>(index);
    slot.valid = true;
    slot.consumed = false;
    // Moved out first, since assigning over slot.pixels would free the old buffer instead of
    // returning it for reuse.
    FramePixels previous = std::move(slot.pixels);
    slot.pixels = std::move(pixels);
    return previous;
}

void FrameSlots::Invalidate(int32_t index)
{
    if (!InRange(index)) return;
    std::lock_guard<std::mutex> hold(m_lock);
    // Only the flag changes: the frame number stays readable, and the pixels stay until the next
    // PlaceLocked hands them back.
    m_slots[static_cast<size_t>(index)].valid = false;
    m_waiting[static_cast<size_t>(index)].Clear([this](Waiter&& waiter) { KeepSpareLocked(std::move(waiter.pixels)); });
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

size_t FrameSlots::Waiting(int32_t index) const
{
    if (!InRange(index)) return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    return m_waiting[static_cast<size_t>(index)].Size();
}

bool FrameSlots::Take(int32_t index, FrameSlot& out)
{
    if (!InRange(index)) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    FrameSlot& slot = m_slots[static_cast<size_t>(index)];
    if (!slot.valid || slot.consumed) return false;
    // The slot stays valid after this, so IsValid still answers true until it is invalidated.
    slot.consumed = true;
    out.frameNumber = slot.frameNumber;
    out.firstWord = slot.firstWord;
    out.valid = true;
    out.consumed = true;
    // A consumed slot's pixels are never read again: they go with the frame.
    out.pixels = std::move(slot.pixels);
    Waiter next;
    // The returned buffer can be ignored: the slot's pixels have just moved to `out`. With frame 7
    // parked and 8 and 9 waiting, this call yields 7 and parks 8.
    if (m_waiting[static_cast<size_t>(index)].Pop(next)) PlaceLocked(index, next.frameNumber, std::move(next.pixels));
    return true;
}

FramePixels FrameSlots::Spare(uint32_t byteCount)
{
    FramePixels spare;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        spare = TakeSpareLocked(byteCount);
    }
    // A new buffer is allocated after the lock is released, so other threads do not wait for it.
    return spare.Empty() ? FramePixels::Make(byteCount) : std::move(spare);
}

void FrameSlots::Recycle(FramePixels&& pixels)
{
    FramePixels kept = std::move(pixels);
    std::lock_guard<std::mutex> hold(m_lock);
    KeepSpareLocked(std::move(kept));
}

FramePixels FrameSlots::TakeSpareLocked(uint32_t byteCount)
{
    for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
        // Only an exact length fits; after a change of frame size, old spares remain until newer
        // ones push them out.
        if (it->Length() != byteCount) continue;
        FramePixels spare = std::move(*it);
        m_spares.erase(it);
        return spare;
    }
    return {};
}

void FrameSlots::KeepSpareLocked(FramePixels&& pixels)
{
    // Slots already taken hand back empty buffers, which must not use up a place in the pool.
    if (pixels.Empty()) return;
    if (m_spares.size() >= kMostSpares) m_spares.erase(m_spares.begin()); // the oldest goes
    m_spares.push_back(std::move(pixels));
}

} // namespace corvo
