// The course of an offset run (OffsetRunCourse.h).
#include "drivers/shared/calibration/OffsetRunCourse.h"

namespace drv {

void COffsetRunCourse::Open()
{
    const boost::lock_guard<boost::mutex> lock(m_mutex);
    m_course.store(OffsetRunCourse::kRunning, std::memory_order_release);
}

OffsetRunCourse COffsetRunCourse::End()
{
    const boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_course.exchange(OffsetRunCourse::kNone, std::memory_order_acq_rel);
}

} // namespace drv
