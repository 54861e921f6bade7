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

    explicit CQ2ResponseRing(Ring& ring) : m_ring(ring) {}

    /// Parks a copy of `length` bytes; false (nothing parked) when ten
    /// answers are parked already.
    bool Park(const uint8_t* frame, uint32_t length);
    bool Park(const CDataBlock& block);
    /// Copies the first parked answer, from the oldest on, whose command
    /// code is `command` (byte 9 of a frame in push layout, byte 10 of one
    /// in response layout); false, with `copy` untouched, when there is none.
    bool Find(uint8_t command, CDataBlock& copy);
    /// Removes the first parked answer, from the oldest on, whose command
    /// code is `command`; the others keep their order. False when none is.
    bool Take(uint8_t command);
    /// Removes the oldest parked answer; false when none is.
    bool DropFirst() { return m_ring.Pop(); }
    void Clear() { m_ring.Clear(); }
    uint32_t Count() { return m_ring.Count(); }

    /// The command code of a parked frame, or -1 when it is too short to
    /// carry one.
    static int32_t CommandOf(const CDataBlock& block);

private:
    Ring& m_ring;
};

} // namespace q2
