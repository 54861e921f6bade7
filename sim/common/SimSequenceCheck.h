// A simulated panel's view of the driver's sequence numbers. Each frame must
// carry its predecessor's successor (n + 1, and 2 after 255). A
// synchronisation frame restarts the count (from its own number, or from a
// number fixed by the panel family); so does the first frame the panel ever
// sees. The panel's own answers move the expectation (Expect): after an
// out-of-sequence answer it wants 2, after a busy answer the number that
// answer carries, after a restart 1.
//
// Not thread-safe (the panel's lock guards it).
#pragma once

#include <cstdint>

namespace simcore {

class CSimSequenceCheck {
public:
    /// `syncRestartsAt`: the number a synchronisation restarts the count at;
    /// -1 restarts at the synchronisation frame's own number.
    explicit CSimSequenceCheck(int32_t syncRestartsAt = -1) : m_syncRestartsAt(syncRestartsAt) {}

    /// The number that follows `seqNo`.
    static uint8_t Successor(uint8_t seqNo) { return seqNo == 255 ? 2 : static_cast<uint8_t>(seqNo + 1); }

    /// A frame with `seqNo` arrived. True when it is in order (or a
    /// synchronisation, or the first frame); the expectation then moves on.
    /// False leaves the expectation as it was.
    bool Check(uint8_t seqNo, bool isSync);
    /// Takes the frame whatever its number (lenient mode); a synchronisation
    /// still restarts the count.
    void Accept(uint8_t seqNo, bool isSync = false);
    /// The panel wants `seqNo` next.
    void Expect(uint8_t seqNo) { m_expected = seqNo; }
    /// The number wanted next, or -1 before the first frame.
    int32_t Expected() const { return m_expected; }
    void Reset() { m_expected = -1; }

private:
    uint8_t CountedAs(uint8_t seqNo, bool isSync) const
    {
        return isSync && m_syncRestartsAt >= 0 ? static_cast<uint8_t>(m_syncRestartsAt) : seqNo;
    }

    int32_t m_syncRestartsAt;
    int32_t m_expected = -1;
};

} // namespace simcore
