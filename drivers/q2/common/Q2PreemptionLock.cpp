#include "drivers/q2/common/Q2PreemptionLock.h"

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/common/Q2MachineWaits.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "platform/clock/TickClock.h"

namespace q2 {

namespace preemption_lock {

constexpr int32_t kAttempts = 2;
constexpr uint32_t kAnswerMs = 6000;
constexpr uint32_t kRetryPauseMs = 400;

} // namespace preemption_lock

int32_t TakePreemptionLock(CQ2CommandLink& link, CQ2MachineWaits& waits, uint16_t lockMs)
{
    for (int32_t attempt = 0; attempt < preemption_lock::kAttempts; ++attempt) {
        CQ2Request_PreemptionLock lock(lockMs);
        if (!link.Send(lock)) continue;
        uint32_t result = 0;
        const int32_t first = waits.AwaitAnswer(Q2CMD_PREEMPTION_LOCK, platform::GetTickCount(),
                                                preemption_lock::kAnswerMs, result);
        if (first <= 0) return first;
        link.Drop(Q2CMD_PREEMPTION_LOCK);
        if (result != 0) {
            // Refused: once more after a pause, then on without the lock.
            if (!waits.PausePolling(preemption_lock::kRetryPauseMs)) return -1;
            continue;
        }
        const int32_t second = waits.AwaitAnswer(Q2CMD_PREEMPTION_LOCK, platform::GetTickCount(),
                                                 preemption_lock::kAnswerMs, result);
        if (second <= 0) return second;
        link.Drop(Q2CMD_PREEMPTION_LOCK);
        return 1;
    }
    return 1;
}

} // namespace q2
