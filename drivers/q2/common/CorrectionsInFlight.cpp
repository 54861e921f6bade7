#include "drivers/q2/common/Q2CorrectionsInFlight.h"

namespace q2 {

bool CCorrectionsInFlight::CountOut()
{
    int32_t count = m_count.load();
    while (count > 0)
        if (m_count.compare_exchange_weak(count, count - 1)) {
            if (count == 1) Notify();
            return true;
        }
    return false;
}

void CCorrectionsInFlight::Forget()
{
    m_count.store(0);
    Notify();
}

void CCorrectionsInFlight::Notify()
{
    // Under the lock, so that a waiter between its look and its wait is not
    // passed by.
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
    }
    m_wake.notify_all();
}

} // namespace q2
