// corvo::FrameSlots: the three frames of one acquisition as the image path
// parks them for the acquiring-state tasks: slot 0 the first frame (packet
// word 0xAB21), slot 1 the second (0xAB22), slot 2 the third (0xAB23).
//
// Ownership: one per detector object. Threads: the image path stores and
// clears on the connection's delivery thread while the machine's thread
// reads and takes; every operation takes the slots' own lock, and a frame
// taken out leaves the slot with its pixels, so a refill never changes what
// a task holds.
//
// Frame memory moves, it is not copied: the image path takes a spare buffer
// (Spare), exchanges it for the composer's complete frame and stores that;
// the task that takes the frame gives its buffer back (Recycle) once the
// calibration plug-in has it. A stream of 18 MB frames then allocates and
// copies no frame of its own.
//
// A slot that is filled while the machine is still busy with earlier frames
// (the calibration plug-in behind the panel) can keep the new frames
// waiting behind its own (Queue): each is taken once, in order, and none is
// replaced; a bounded number waits, so a plug-in that never catches up
// cannot take all memory.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/images/FrameBacklog.h"
#include "framework/images/PixelArray.h"

namespace corvo {

/// A frame's pixel memory and its length in bytes; moves, never copies.
class FramePixels {
public:
    FramePixels() = default;
    /// `pixels` holds at least (byteCount + 1) / 2 pixels.
    FramePixels(PixelArray<uint16_t> pixels, uint32_t byteCount)
        : m_pixels(std::move(pixels)), m_length(m_pixels ? byteCount : 0)
    {
    }
    FramePixels(FramePixels&& other) noexcept : m_pixels(std::move(other.m_pixels)), m_length(other.m_length)
    {
        other.m_length = 0;
    }
    FramePixels& operator=(FramePixels&& other) noexcept
    {
        if (this != &other) {
            m_pixels = std::move(other.m_pixels);
            m_length = other.m_length;
            other.m_length = 0;
        }
        return *this;
    }
    FramePixels(const FramePixels&) = delete;
    FramePixels& operator=(const FramePixels&) = delete;

    /// Uninitialised memory for `byteCount` bytes (empty for 0).
    static FramePixels Make(uint32_t byteCount);

    uint8_t* Data() { return reinterpret_cast<uint8_t*>(m_pixels.get()); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(m_pixels.get()); }
    uint32_t Length() const { return m_length; }
    bool Empty() const { return m_length == 0; }
    /// The array itself, for an exchange with a composer's frame buffer of
    /// the same pixel count.
    PixelArray<uint16_t>& Array() { return m_pixels; }

private:
    PixelArray<uint16_t> m_pixels;
    uint32_t m_length = 0;
};

/// One parked frame.
struct FrameSlot {
    uint32_t frameNumber = 0;
    uint32_t firstWord = 0; ///< the packet word of the slot's frames
    bool valid = false;
    bool consumed = false;
    FramePixels pixels;
};

class FrameSlots {
public:
    static constexpr int32_t kCount = 3;
    /// The packet word of slot 0; slot n has this + n.
    static constexpr uint32_t kFirstWord = 0xAB21;
    /// Frames that may wait behind a slot's untaken frame (Queue): the
    /// bound every driver's backlog of complete frames has.
    static constexpr size_t kMostWaiting = CFrameBacklog<int>::kMostWaiting;

    /// Slot `index` := {frame, its word, valid, not consumed, a copy of
    /// `byteCount` bytes at `pixels`}; false (nothing stored) for an index
    /// outside 0..2. Frames waiting behind the slot stay.
    bool Store(int32_t index, uint32_t frame, const void* pixels, uint32_t byteCount);
    /// The same with the frame's own memory, moved in without a copy; the
    /// slot's earlier memory is kept for a later Spare.
    bool Store(int32_t index, uint32_t frame, FramePixels&& pixels);
    /// As Store, except that a frame of slot `index` not yet taken is not
    /// replaced: the new frame waits behind it and becomes the slot's frame
    /// once the earlier ones are taken. False, and the frame not kept (its
    /// memory goes back for a later Spare), when the index is outside 0..2
    /// or kMostWaiting frames wait already.
    bool Queue(int32_t index, uint32_t frame, FramePixels&& pixels);
    /// Clears the valid flag of slot `index` and drops the frames waiting
    /// behind it (outside 0..2: nothing).
    void Invalidate(int32_t index);
    /// As Invalidate, but a frame stored and not yet taken stays valid, and
    /// so do the frames waiting behind it.
    void InvalidateTaken(int32_t index);
    bool IsValid(int32_t index) const;
    /// The frame number slot `index` holds or held last; 0 outside 0..2.
    uint32_t FrameNumber(int32_t index) const;
    /// Frames waiting behind slot `index`'s frame (0 outside 0..2).
    size_t Waiting(int32_t index) const;
    /// Slot `index` with its pixels, marked consumed in the slot, when it is
    /// valid and not yet consumed; false otherwise. Each stored frame is
    /// taken once; the first frame waiting behind it then takes its place.
    bool Take(int32_t index, FrameSlot& out);
    /// Memory for a frame of `byteCount` bytes: a buffer given back earlier
    /// when one of that length is kept, else a new one; its content is
    /// whatever it held.
    FramePixels Spare(uint32_t byteCount);
    /// Keeps `pixels` (a taken frame's, no longer needed) for a later Store
    /// or Spare.
    void Recycle(FramePixels&& pixels);

private:
    static bool InRange(int32_t index) { return index >= 0 && index < kCount; }
    /// Under the lock: `frame` becomes slot `index`'s frame; its earlier
    /// memory is returned.
    FramePixels PlaceLocked(int32_t index, uint32_t frame, FramePixels&& pixels);
    /// Under the lock: a spare of `byteCount` bytes, or an empty one.
    FramePixels TakeSpareLocked(uint32_t byteCount);
    /// Under the lock: keeps `pixels` as a spare while there is room.
    void KeepSpareLocked(FramePixels&& pixels);

    /// A frame waiting behind a slot's frame.
    struct Waiter {
        uint32_t frameNumber = 0;
        FramePixels pixels;
    };

    mutable std::mutex m_lock;
    std::array<FrameSlot, kCount> m_slots;
    std::array<CFrameBacklog<Waiter>, kCount> m_waiting;
    /// Buffers for the next stores: one for the frame being filled and one
    /// for the frame in the machine's hands cover a stream that keeps up.
    std::vector<FramePixels> m_spares;
};

} // namespace corvo
