// The template flow's sync-box tasks (Q1TemplateFlow.h): the machine waits
// in kSyncStarted between a sync-box start and the synchronised acquisition,
// reports once when none came in time, and goes back through kSyncCancelling to
// where the start found it when the client cancels.
#include "catalogue/CatalogueIds.h"
#include "drivers/q1/flows/templates/Q1TemplateFlow.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_sync_box {

/// How long the sync box may wait for its acquisition, ms.
constexpr int32_t kSyncStartLimitMs = 20000;
constexpr int32_t kSyncTimeoutCode = 24;

} // namespace q1_sync_box

int32_t CQ1TemplateFlow::StartSync()
{
    MarkBusy();
    Steps().Restart();
    m_syncBox.store(true, std::memory_order_relaxed);
    SucceedTask();
    return 1;
}

int32_t CQ1TemplateFlow::SyncStarting()
{
    StepTracker& steps = Steps();
    if (steps.step.load(std::memory_order_relaxed) > 1 || steps.done.load(std::memory_order_relaxed)) return 0;
    if (static_cast<int32_t>(platform::GetTickCount() - steps.stepTick.load(std::memory_order_relaxed)) <
        q1_sync_box::kSyncStartLimitMs)
        return 0;
    m_syncBox.store(false, std::memory_order_relaxed);
    FailTask(q1_sync_box::kSyncTimeoutCode);
    MarkReady();
    if (CLog* log = Log())
        log->warn("SyncStarting: Wait syncbox start timeout, total time %d ms", q1_sync_box::kSyncStartLimitMs);
    steps.done.store(true, std::memory_order_relaxed);
    return 1;
}

int32_t CQ1TemplateFlow::CancelSync()
{
    m_syncBox.store(false, std::memory_order_relaxed);
    SucceedTask();
    switch (SavedState()) {
    case static_cast<int32_t>(q1state::kGainFlow): Post(q1msg::kMsgGainFlowStart); break;
    case static_cast<int32_t>(q1state::kDefectFlow): Post(q1msg::kMsgDefectFlowStart); break;
    default:
        MarkReady();
        Post(q1msg::kMsgSyncCancelled);
        break;
    }
    return 1;
}

int32_t CQ1TemplateFlow::SyncAcqGain() { return StartSyncTemplateAcquisition(11, 18); }

int32_t CQ1TemplateFlow::SyncAcqDefect() { return StartSyncTemplateAcquisition(13, 20); }

int32_t CQ1TemplateFlow::StartSyncTemplateAcquisition(int32_t type, int32_t acq2Type)
{
    const bool acq2 = InAcq2Flow();
    const int32_t mode = acq2 ? 3 : 2;
    const int32_t chosen = acq2 ? acq2Type : type;
    SetAcquisition(mode, chosen);
    PostWithData(q1msg::kMsgStartAcquisition, static_cast<uint32_t>(mode), static_cast<uint32_t>(chosen));
    return 1;
}

} // namespace q1
