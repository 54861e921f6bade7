/*
 * Accepts a frame and moves the expectation past it: 255 accepted makes 2 next.
 */
#include "sim/q2panel/SimQ2SequenceCheck.h"

namespace simq2 {

bool CSimQ2SequenceCheck::Check(uint8_t seqNo, bool isSync)
{
    if (isSync || m_expected < 0 || seqNo == m_expected) {
        m_expected = Successor(seqNo);
        return true;
    }
    return false;
}

} // namespace simq2
