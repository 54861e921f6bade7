// CResponseRing: the panel's answers parked for the waiting actions, over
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
//
// Each driver tells how a parked frame names its command: by a rule of its
// protocol (a function of the frame's bytes) or by a fixed byte offset.
#pragma once

#include <cstdint>

#include "framework/files/DataBlock.h"
#include "framework/images/RingQueue.h"

namespace drv {

class CResponseRing {
public:
    using Ring = CSafeRingQueue<CDataBlock, 10>;

    /// A protocol's rule for the command code of a parked frame: -1 when the
    /// frame is too short to carry one.
    using CommandRule = int32_t (*)(const CDataBlock& block);

    /// Matches answers by `rule`.
    CResponseRing(Ring& ring, CommandRule rule) : m_ring(ring), m_rule(rule) {}
    /// Matches answers by the byte at `commandOffset` of every frame; a
    /// frame too short to hold it matches nothing.
    CResponseRing(Ring& ring, uint32_t commandOffset) : m_ring(ring), m_commandOffset(commandOffset) {}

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

    /// The command code of a parked frame by this ring's rule, or -1.
    int32_t CommandAt(const CDataBlock& block) const;

private:
    Ring& m_ring;
    const CommandRule m_rule = nullptr;
    const uint32_t m_commandOffset = 0;
};

} // namespace drv
