#include "drivers/q2/common/Q2MachineWaits.h"

#include <utility>

#include <boost/thread/exceptions.hpp>

#include "drivers/q2/common/Q2CommandLink.h"
#include "platform/clock/TickClock.h"
#include "platform/clock/TickWait.h"

namespace q2 {

CQ2MachineWaits::CQ2MachineWaits(CQ2CommandLink& link, std::function<bool()> stopRequested)
    : m_link(link), m_stopRequested(std::move(stopRequested))
{
}

bool CQ2MachineWaits::ActionSleep(uint32_t ms)
{
    try {
        platform::InterruptibleSleep(ms);
        return true;
    } catch (const boost::thread_interrupted&) {
        // The machine's job is stopping: the wait ends here.
        return false;
    }
}

bool CQ2MachineWaits::Nap()
{
    try {
        // The stop is looked at during the slice too, so that a stop asked for
        // while the tick stands still ends the wait at once.
        boost::unique_lock<boost::mutex> lock(m_napMutex);
        return !platform::WaitForTicks(lock, m_napCond, 1, [this] { return StopRequested(); });
    } catch (const boost::thread_interrupted&) {
        return false;
    }
}

bool CQ2MachineWaits::PausePolling(uint32_t ms)
{
    const uint32_t start = platform::GetTickCount();
    while (platform::TicksSince(start) < ms) {
        if (StopRequested() || !Nap()) return false;
    }
    return !StopRequested();
}

int32_t CQ2MachineWaits::AwaitAnswer(uint8_t cmd, uint32_t fromTick, uint32_t limitMs, uint32_t& result)
{
    for (;;) {
        if (StopRequested()) return -1;
        if (m_link.Ack(cmd, result)) return 1;
        if (platform::TicksSince(fromTick) > limitMs) return 0;
        if (!Nap()) return -1;
    }
}

} // namespace q2
