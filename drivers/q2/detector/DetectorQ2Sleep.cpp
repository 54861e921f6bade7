// Sleep and wake-up of the panel, its own sleep notice, and the two tick
// actions that watch an idle connection (the keep-alive request with the
// end of stale tasks, and the low-battery warning). On Q2_FSM's thread.
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Dispatch.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace {

/// The panel's second answer to a sleep or wake-up (the panel is down or
/// up) comes within this (plus Cfg_SubjoinDelayTime); a first answer that
/// has not come by its own, shorter limit is in effect awaited as long.
constexpr int32_t kSecondAnswerWaitMs = 30000;
constexpr uint32_t kStaleTaskMs = 3000;
constexpr uint32_t kKeepAliveMs = 60000;
constexpr int32_t kEvtLowBattery = 2005;

} // namespace

int32_t CDetectorQ2::StartSleep()
{
    ChangeState(ids::Enm_State_Busy, false);
    ResetAckState();
    CQ2RequestT<Q2CMD_SLEEP> request;
    if (m_link.Send(request)) return 1;
    FailStep(fpd::kTaskTimeout);
    return 0;
}

int32_t CDetectorQ2::OnPanelSleep()
{
    Dispatch::CancelCalibration(*this);
    ResetAckState();
    ChangeState(ids::Enm_State_Busy, false);
    TaskTracker()->StartTask(ids::Cmd_Sleep, true);
    return 1;
}

/// The two answers of a sleep or a wake-up (`cmd`): -1 while waiting; 0
/// when both came with code 0 (each dropped from the ring); the panel's code
/// when one carried an error; kTaskTimeout when the second did not come in
/// time.
int32_t CDetectorQ2::WaitTwoAnswers(uint8_t cmd)
{
    for (int32_t step = 1; step <= 2; ++step) {
        const Q2StepCheck check = CheckStepAndDrop(step, cmd, kSecondAnswerWaitMs);
        switch (check.outcome) {
        case Q2StepOutcome::kPassed: continue;
        case Q2StepOutcome::kWaiting: return -1;
        case Q2StepOutcome::kTimedOut: return fpd::kTaskTimeout;
        case Q2StepOutcome::kAcknowledged:
            if (check.result != 0) return static_cast<int32_t>(check.result);
            if (step == 2) return 0;
            continue;
        }
    }
    return -1;
}

int32_t CDetectorQ2::WaitSleep()
{
    if (Steps().done.load(std::memory_order_relaxed)) return 0; // both came: waiting for 103
    const int32_t outcome = WaitTwoAnswers(Q2CMD_SLEEP);
    if (outcome < 0) return 0;
    if (outcome == 0) {
        Steps().done.store(true, std::memory_order_relaxed);
        return 0;
    }
    CLog* log = Log.Get();
    if (outcome == fpd::kTaskTimeout) {
        if (log != nullptr) log->info("CDetectorQ2::Wait Sleep Cmd ACK timeout");
        FailStep(fpd::kTaskTimeout);
        return 1;
    }
    if (log != nullptr) log->info("CDetectorQ2::Enter Sleep Mode failed, error code:%d", outcome);
    TaskFail(outcome);
    ChangeState(ids::Enm_State_Ready, false);
    return 1;
}

int32_t CDetectorQ2::StartWakeup()
{
    ChangeState(ids::Enm_State_Busy, false);
    ResetAckState();
    CQ2RequestT<Q2CMD_WAKEUP> request;
    if (m_link.Send(request)) return 1;
    FailStep(fpd::kTaskTimeout);
    return 0;
}

int32_t CDetectorQ2::WaitWakeup()
{
    if (Steps().done.load(std::memory_order_relaxed)) return 0; // both came: waiting for 105
    const int32_t outcome = WaitTwoAnswers(Q2CMD_WAKEUP);
    if (outcome < 0) return 0;
    if (outcome == 0) {
        Steps().done.store(true, std::memory_order_relaxed);
        return 0;
    }
    CLog* log = Log.Get();
    if (outcome == fpd::kTaskTimeout) {
        if (log != nullptr) log->info("CDetectorQ2::Wait Wakeup Cmd ACK timeout");
        FailStep(fpd::kTaskTimeout);
        return 1;
    }
    if (log != nullptr) log->info("CDetectorQ2::Wakeup detector failed, error code:%d", outcome);
    TaskFail(outcome);
    ChangeState(ids::Enm_State_Sleeping, false);
    return 1;
}

int32_t CDetectorQ2::KeepAlive()
{
    if (ReadAttrInt(ids::Attr_State) == ids::Enm_State_Unknown) return 0;
    CQ2TaskTracker* tracker = TaskTracker();
    const uint32_t sinceReady = platform::TicksSince(m_readyTick.load(std::memory_order_relaxed));
    const int32_t task = tracker->CurrentTask();
    if (task != 0 && sinceReady > kStaleTaskMs && tracker->CurrentTaskElapsed() > kStaleTaskMs)
        tracker->TaskResult(kTaskFailed, fpd::kTaskTimeout);
    if (sinceReady <= kKeepAliveMs) return 0;
    const std::vector<TaskSlot> slots = tracker->Slots();
    const int32_t latest = slots.empty() ? 0 : slots.back().cmd;
    if (latest == ids::Cmd_WriteFactoryROM || task == ids::Cmd_ReadFactoryROM) return 0;
    m_readyTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    CQ2Request_ReadLivingTime request;
    m_link.Send(request); // its answer is decoded as any; a failed send waits for the next round
    return 0;
}

int32_t CDetectorQ2::IdleWatch()
{
    switch (MainState()) {
    case 6: case 7: case 8: case 11: case 35: case 101: case 102: case 103: return 0;
    default: break;
    }
    if (CurrentTask() == ids::Cmd_Disconnect) return 0;
    const int32_t warn = ReadAttrInt(ids::Attr_Battery_PowerWarnStatus);
    const int32_t seen = m_batteryWarnSeen.exchange(warn, std::memory_order_relaxed);
    if (warn != seen && seen == 0) Fire(kEvtLowBattery, 0, 0);
    return 0;
}
