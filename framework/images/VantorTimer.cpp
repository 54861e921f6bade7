/*
 * Calls the callback on a thread of its own at deadlines one period apart, until Stop ends and
 * joins that thread.
 */
#include "framework/images/VantorTimer.h"

#include <exception>

#include "platform/clock/TickClock.h"

VantorTimer::~VantorTimer() { Stop(); }

bool VantorTimer::Start(Callback callback, uint32_t periodMs)
{
    Stop();
    if (callback == nullptr || periodMs == 0) return false;
    m_callback.store(callback);
    m_periodMs.store(periodMs);
    try {
        m_thread.Start();
    } catch (const std::exception&) {
        return false; // no thread could be made
    }
    return true;
}

void VantorTimer::Stop()
{
    m_thread.Stop();
    m_thread.Join();
}

void VantorTimer::RunTicks()
{
    const Callback callback = m_callback.load();
    const uint32_t period = m_periodMs.load();
    uint32_t next = platform::GetTickCount() + period;
    for (;;) {
        // The signed difference stays right when the tick count wraps. A late tick skips the
        // sleep, so the interruption point keeps the loop stoppable.
        const int32_t wait = static_cast<int32_t>(next - platform::GetTickCount());
        if (wait > 0)
            platform::InterruptibleSleep(static_cast<uint32_t>(wait));
        else
            boost::this_thread::interruption_point();
        callback(m_context);
        next += period;
        const uint32_t now = platform::GetTickCount();
        // With period 100, a tick due at 1100 whose callback ends at 1350 leaves next at 1200, so
        // it is moved to 1450.
        if (static_cast<int32_t>(now - next) >= 0) next = now + period; // behind: drop the missed ticks
    }
}
