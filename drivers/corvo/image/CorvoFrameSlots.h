// corvo::FrameSlots: the three frames of one acquisition as the image path
// parks them for the acquiring-state tasks: slot 0 the first frame (packet
// word 0xAB21), slot 1 the second (0xAB22), slot 2 the third (0xAB23).
//
// Ownership: one per detector object. Threads: the image path stores and
// clears on the connection's delivery thread while the machine's thread
// reads and takes; every operation takes the slots' own lock, and a frame
// taken out leaves the slot with its pixels, so a refill never changes what
// a task holds. A taken frame's buffer may come back (Recycle) to be filled
// by a later Store: a frame of 18 MB is then neither copied twice nor
// allocated afresh per frame.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "framework/files/DataBlock.h"

namespace corvo {

/// One parked frame.
struct FrameSlot {
    uint32_t frameNumber = 0;
    uint32_t firstWord = 0; ///< the packet word of the slot's frames
    bool valid = false;
    bool consumed = false;
    CDataBlock pixels;
};

class FrameSlots {
public:
    static constexpr int32_t kCount = 3;
    /// The packet word of slot 0; slot n has this + n.
    static constexpr uint32_t kFirstWord = 0xAB21;

    /// Slot `index` := {frame, its word, valid, not consumed, a copy of
    /// `byteCount` bytes at `pixels`}; false (nothing stored) for an index
    /// outside 0..2.
    bool Store(int32_t index, uint32_t frame, const void* pixels, uint32_t byteCount);
    /// Clears the valid flag of slot `index` (outside 0..2: nothing).
    void Invalidate(int32_t index);
    /// As Invalidate, but a frame stored and not yet taken stays valid.
    void InvalidateTaken(int32_t index);
    bool IsValid(int32_t index) const;
    /// The frame number slot `index` holds or held last; 0 outside 0..2.
    uint32_t FrameNumber(int32_t index) const;
    /// Slot `index` with its pixels, marked consumed in the slot, when it is
    /// valid and not yet consumed; false otherwise. Each stored frame is
    /// taken once.
    bool Take(int32_t index, FrameSlot& out);
    /// Keeps `pixels` (a taken frame's, no longer needed) for the next Store.
    void Recycle(CDataBlock&& pixels);

private:
    static bool InRange(int32_t index) { return index >= 0 && index < kCount; }

    mutable std::mutex m_lock;
    std::array<FrameSlot, kCount> m_slots;
    CDataBlock m_spare; // a buffer for the next Store
};

} // namespace corvo
