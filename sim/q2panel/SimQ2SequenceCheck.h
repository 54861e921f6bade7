// The panel's view of the driver's sequence numbers. Each frame must carry
// its predecessor's successor (n + 1, and 2 after 255). A synchronisation
// frame restarts the count from its own number; so does the first frame the
// panel ever sees. The panel's own answers move the expectation: after an
// out-of-sequence answer (0x85) it wants 2, after a busy answer (0x86) the
// number that answer carries, after a successful reset (or the push that
// reports a finished reset) 1.
//
// Not thread-safe (the panel's lock guards it).
#pragma once

#include <cstdint>

namespace simq2 {

class CSimQ2SequenceCheck {
public:
    /// The number that follows `seqNo`.
    static uint8_t Successor(uint8_t seqNo) { return seqNo == 255 ? 2 : static_cast<uint8_t>(seqNo + 1); }

    /// A frame with `seqNo` arrived. True when it is in order (or a
    /// synchronisation, or the first frame); the expectation then moves on.
    /// False leaves the expectation as it was.
    bool Check(uint8_t seqNo, bool isSync);
    /// Takes the frame whatever its number (lenient mode).
    void Accept(uint8_t seqNo) { m_expected = Successor(seqNo); }
    /// The panel wants `seqNo` next.
    void Expect(uint8_t seqNo) { m_expected = seqNo; }
    /// The number wanted next, or -1 before the first frame.
    int32_t Expected() const { return m_expected; }
    void Reset() { m_expected = -1; }

private:
    int32_t m_expected = -1;
};

} // namespace simq2
