/*
 * Decides whether a frame's number is the wanted one and moves the expectation past each frame
 * taken.
 */
#include "sim/common/SimSequenceCheck.h"

namespace simcore {

bool CSimSequenceCheck::Check(uint8_t seqNo, bool isSync)
{
    if (isSync || m_expected < 0 || seqNo == m_expected) {
        // With m_syncRestartsAt at 1, a synchronisation makes 2 the next number, whatever seqNo
        // is.
        m_expected = Successor(CountedAs(seqNo, isSync));
        return true;
    }
    return false;
}

void CSimSequenceCheck::Accept(uint8_t seqNo, bool isSync) { m_expected = Successor(CountedAs(seqNo, isSync)); }

} // namespace simcore
