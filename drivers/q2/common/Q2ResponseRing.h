// CQ2ResponseRing: the panel's answers parked for the waiting actions, over
// the ring of ten slots that CDetectorBase holds (its own lock).
//
// The receive thread parks copies; the state machine threads look an answer
// up by its command code without removing it, and empty the ring before
// each new exchange. A full ring refuses the newest answer. A lookup copies
// the matching answer out under the ring's lock, so that its reader decodes
// bytes that no later park can overwrite.
//
// Ownership: the ring belongs to the detector object; this view only refers
// to it and lives as long as the detector. Any thread.
#pragma once

#include <cstdint>

#include "framework/files/DataBlock.h"
#include "framework/images/RingQueue.h"

namespace q2 {

class CQ2ResponseRing {
public:
    using Ring = CSafeRingQueue<CDataBlock, 10>;

    /// Matches answers by CommandOf (the Q2 layouts, told apart by prefix).
    explicit CQ2ResponseRing(Ring& ring) : m_ring(ring) {}
    /// Matches answers by the byte at `commandOffset` of every frame (Q1:
    /// byte 10); a frame too short to hold it matches nothing.
    CQ2ResponseRing(Ring& ring, uint32_t commandOffset) : m_ring(ring), m_commandOffset(commandOffset) {}

    /// Parks a copy of `length` bytes; false (nothing parked) when ten
    /// answers are parked already.
    bool Park(const uint8_t* frame, uint32_t length);
    bool Park(const CDataBlock& block);
    /// Copies the first parked answer, from the oldest on, whose command
    /// code is `command` (CommandAt); false, with `copy` untouched, when
    /// there is none.
    bool Find(uint8_t command, CDataBlock& copy);
    /// Removes the first parked answer, from the oldest on, whose command
    /// code is `command`; the others keep their order. False when none is.
    bool Take(uint8_t command);
    /// Removes the oldest parked answer; false when none is.
    bool DropFirst() { return m_ring.Pop(); }
    void Clear() { m_ring.Clear(); }
    uint32_t Count() { return m_ring.Count(); }

    /// The command code of a parked Q2 frame (byte 9 of a frame in push
    /// layout, byte 10 of one in response layout), or -1 when it is too
    /// short to carry one.
    static int32_t CommandOf(const CDataBlock& block);
    /// The command code of a parked frame by this ring's rule, or -1.
    int32_t CommandAt(const CDataBlock& block) const;

private:
    static constexpr int32_t kByPrefix = -1;

    Ring& m_ring;
    const int32_t m_commandOffset = kByPrefix;
};

} // namespace q2
