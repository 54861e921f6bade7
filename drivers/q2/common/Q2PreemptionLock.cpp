/*
 * One exchange waits for two answers to the same command: the first accepts or refuses, the second
 * only has to arrive. Waiting does not remove an answer, so the drops between the waits keep the
 * two apart. TakePreemptionLock repeats the exchange and folds its outcomes into three results.
 */
#include "drivers/q2/common/Q2PreemptionLock.h"

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/common/Q2MachineWaits.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "platform/clock/TickClock.h"

namespace q2 {

namespace preemption_lock {

constexpr int32_t kAttempts = 2;
constexpr uint32_t kRetryPauseMs = 400;

} // namespace preemption_lock

Q2LockExchange ExchangePreemptionLock(CQ2CommandLink& link, CQ2MachineWaits& waits, uint16_t lockMs,
                                      const Q2LockExchangeRule& rule, uint32_t& code)
{
    CQ2Request_PreemptionLock lock(lockMs);
    if (!link.Send(lock)) return Q2LockExchange::kNotSent;
    // Read only after the send, since the rule means the last request as the lock left it.
    const uint8_t cmd = rule.answerToLastRequest ? link.LastRequestCmd() : static_cast<uint8_t>(Q2CMD_PREEMPTION_LOCK);
    code = 0;
    const int32_t first = waits.AwaitAnswer(cmd, platform::GetTickCount(), rule.firstAnswerMs, code);
    if (first < 0) return Q2LockExchange::kStopped;
    if (first == 0) return Q2LockExchange::kNoFirstAnswer;
    if (code != 0) {
        if (rule.dropRefusal) link.Drop(cmd);
        return Q2LockExchange::kRefused;
    }
    // Without this drop the second wait would find the first answer again and end at once.
    link.Drop(cmd);
    // The second answer's code goes to its own variable and is not judged, so `code` stays 0 after
    // an acceptance.
    uint32_t second = 0;
    const int32_t answered = waits.AwaitAnswer(cmd, platform::GetTickCount(), kLockAnswerMs, second);
    if (answered < 0) return Q2LockExchange::kStopped;
    if (answered == 0) return Q2LockExchange::kNoSecondAnswer;
    if (rule.dropSecond) link.Drop(cmd);
    return Q2LockExchange::kLocked;
}

int32_t TakePreemptionLock(CQ2CommandLink& link, CQ2MachineWaits& waits, uint16_t lockMs)
{
    for (int32_t attempt = 0; attempt < preemption_lock::kAttempts; ++attempt) {
        uint32_t code = 0;
        switch (ExchangePreemptionLock(link, waits, lockMs, {}, code)) {
        case Q2LockExchange::kNotSent: continue;
        case Q2LockExchange::kStopped: return -1;
        case Q2LockExchange::kNoFirstAnswer:
        case Q2LockExchange::kNoSecondAnswer: return 0;
        // The pause follows the last refusal too: two refusals cost 800 ms of pauses before 1 is
        // returned.
        case Q2LockExchange::kRefused:
            // Once more after a pause, then on without the lock.
            if (!waits.PausePolling(preemption_lock::kRetryPauseMs)) return -1;
            continue;
        case Q2LockExchange::kLocked: return 1;
        }
    }
    return 1;
}

} // namespace q2
