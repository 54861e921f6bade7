// The running task and the detector state as the received frames report
// them: succeed, fail or cancel the top task, register a task the panel
// started, and the state requests (Busy, Ready, and the conditional ones of
// the panel's status pushes).
//
// Until the task tracker is in place these only log; the state requests
// follow the detector-state rules. Any thread.
#include <atomic>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2Ids.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2States.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace {
constexpr uint32_t kSleepAfterWakeMs = 12000;
constexpr uint32_t kWakeAfterSleepMs = 6000;
} // namespace

void CDetectorQ2::TaskSucceed()
{
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::task %d succeeded", CurrentTask());
}

void CDetectorQ2::TaskFail(int32_t code)
{
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::task %d failed, code %d", CurrentTask(), code);
}

void CDetectorQ2::TaskCancel()
{
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::task %d canceled", CurrentTask());
}

int32_t CDetectorQ2::CurrentTask() { return ReadAttrInt(q2id::kAttrCurrentTask); }

void CDetectorQ2::StartPanelTask(int32_t cmd)
{
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::panel started task %d", cmd);
}

void CDetectorQ2::MarkBusy()
{
    if (MainState() == static_cast<int32_t>(q2state::kDisconnected)) {
        SetDetectorState(kDetectorStateUnknown);
        return;
    }
    const int32_t current = ReadAttrInt(kAttrState);
    if (current != kDetectorStateBusy) m_savedState.store(current, std::memory_order_relaxed);
    SetDetectorState(kDetectorStateBusy);
}

void CDetectorQ2::MarkReady()
{
    if (MainState() == static_cast<int32_t>(q2state::kDisconnected)) {
        SetDetectorState(kDetectorStateUnknown);
        return;
    }
    if (m_connectPendingReady.load(std::memory_order_relaxed) && ReadAttrInt(kAttrState) == kDetectorStateUnknown &&
        m_panelProcedure.load(std::memory_order_relaxed) == 0) {
        m_connectPendingReady.store(false, std::memory_order_relaxed);
        TaskSucceed();
    }
    SetDetectorState(kDetectorStateReady);
}

void CDetectorQ2::RequestStateIfDue(int32_t state)
{
    const int32_t machine = MainState();
    if (machine == static_cast<int32_t>(q2state::kDisconnected)) {
        SetDetectorState(kDetectorStateUnknown);
        return;
    }
    const int32_t current = ReadAttrInt(kAttrState);
    if (state == kDetectorStateReady && m_connectPendingReady.load(std::memory_order_relaxed) &&
        current == kDetectorStateUnknown && m_panelProcedure.load(std::memory_order_relaxed) == 0) {
        m_connectPendingReady.store(false, std::memory_order_relaxed);
        TaskSucceed();
    }
    const uint32_t sinceSleepWake = platform::TicksSince(m_sleepWakeTick.load(std::memory_order_relaxed));
    if (state == kDetectorStateSleeping) {
        if (machine == static_cast<int32_t>(q2state::kReady) && sinceSleepWake > kSleepAfterWakeMs) {
            PostMain(q2main::kEvPanelSleeping);
            SetDetectorState(kDetectorStateSleeping);
        }
        return;
    }
    if (state == kDetectorStateReady && current == kDetectorStateSleeping && sinceSleepWake > kWakeAfterSleepMs) {
        m_sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        PostMain(q2main::kEvPanelAwake);
        SetDetectorState(kDetectorStateReady);
        return;
    }
    if (current == kDetectorStateUnknown && machine == static_cast<int32_t>(q2state::kReady))
        SetDetectorState(kDetectorStateReady);
}

void CDetectorQ2::ReportProgress(int32_t n)
{
    const int32_t value = m_progressBase.load(std::memory_order_relaxed) + n;
    std::atomic_ref<int32_t>(m_progress).store(value, std::memory_order_relaxed);
    WriteAttrInt(q2id::kAttrFwUpdateProgress, value);
    WriteAttrInt(q2id::kAttrImageTransProgress, value);
    WriteAttrInt(q2id::kAttrTransactionProgress, value);
}
