// The marks of an acquisition that several flows set (the pending image,
// the exposure delay).
#include <algorithm>

#include "drivers/q2/detector/DetectorQ2.h"
#include "framework/util/OneOf.h"

namespace q2 {

void CDetectorQ2::MarkPendingImageOfPlainMode()
{
    if (IsOneOf(m_modes.CurrentId(), {1, 2})) m_shared.pendingImageMark.store(true, std::memory_order_relaxed);
}

void CDetectorQ2::SetExposureDelay(int32_t delay, int32_t extraWaitMs)
{
    m_shared.exposureDelayMs.store(static_cast<uint32_t>(std::max(delay, 0)), std::memory_order_relaxed);
    m_waitMs.store(delay + extraWaitMs, std::memory_order_relaxed);
}

} // namespace q2
