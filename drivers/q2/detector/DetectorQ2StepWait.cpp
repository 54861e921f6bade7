// The start and wait shapes of the Q2_FSM actions that talk to the panel,
// and the generic acknowledgement wait built on them. On Q2_FSM's thread.
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/proto/Q2Request.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

int32_t CDetectorQ2::StartRequest(CQ2Request& request, int32_t baseWaitMs, const char* startText)
{
    m_waitMs.store(baseWaitMs, std::memory_order_relaxed);
    ChangeState(ids::Enm_State_Busy, false);
    ResetAckState();
    const bool sent = m_link.Send(request);
    if (sent) {
        if (startText != nullptr)
            if (CLog* log = Log.Get()) log->debug("%s", startText);
        return 1;
    }
    FailStep(fpd::kTaskTimeout);
    return 0;
}

Q2StepCheck CDetectorQ2::CheckStep(int32_t step, uint8_t cmd, int32_t baseWaitMs)
{
    StepTracker& steps = Steps();
    Q2StepCheck check;
    if (steps.step.load(std::memory_order_relaxed) > step || steps.done.load(std::memory_order_relaxed)) return check;

    uint32_t result = 0;
    const bool acknowledged = m_link.Ack(cmd, result);
    // An answer to a step that another thread's restart has left behind
    // changes nothing.
    if (steps.Advance(step, acknowledged) == StepTracker::kAlreadyPast) return check;

    const uint32_t now = platform::GetTickCount();
    if (acknowledged) {
        steps.stepTick.store(now, std::memory_order_relaxed);
        check.outcome = Q2StepOutcome::kAcknowledged;
        check.result = result;
        return check;
    }
    const int32_t limit = std::atomic_ref<int32_t>(m_subjoinDelayMs).load(std::memory_order_relaxed) + baseWaitMs;
    steps.waitMs.store(limit, std::memory_order_relaxed);
    check.elapsed = now - steps.stepTick.load(std::memory_order_relaxed);
    check.limit = static_cast<uint32_t>(limit);
    check.outcome = limit > 0 && check.elapsed < check.limit ? Q2StepOutcome::kWaiting : Q2StepOutcome::kTimedOut;
    return check;
}

void CDetectorQ2::FailStep(int32_t code)
{
    m_taskTracker->TaskResult(kTaskFailed, code);
    ChangeState(m_resumeState.Get(), false);
}

int32_t CDetectorQ2::WaitAck()
{
    const uint8_t cmd = m_link.LastRequestLocked().Cmd();
    const int32_t baseWaitMs = m_waitMs.load(std::memory_order_relaxed);
    const Q2StepCheck check = CheckStep(1, cmd, baseWaitMs);
    switch (check.outcome) {
    case Q2StepOutcome::kPassed:
    case Q2StepOutcome::kWaiting:
        return 0;
    case Q2StepOutcome::kAcknowledged:
        if (check.result != 0) {
            m_taskTracker->TaskResult(kTaskFailed, static_cast<int32_t>(check.result));
        } else {
            Steps().Restart();
            if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Wait ACK: return CMD code %x", cmd);
            m_taskTracker->TaskResult(kTaskSucceeded, fpd::kOk);
        }
        // Unknown while disconnected (ChangeState's first rule), else Ready,
        // which also completes a pending connect.
        ChangeState(ids::Enm_State_Ready, false);
        return 1;
    case Q2StepOutcome::kTimedOut:
        if (CLog* log = Log.Get())
            log->debug("CDetectorQ2::WaitAck:%d, setWait:%d", static_cast<int32_t>(check.elapsed), baseWaitMs);
        FailStep(fpd::kTaskTimeout);
        return 1;
    }
    return 0;
}
