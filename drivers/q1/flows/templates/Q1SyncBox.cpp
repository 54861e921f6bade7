// The template flow's sync-box tasks (Q1TemplateFlow.h): the machine waits
// in kSyncStarted between a sync-box start and the synchronised acquisition,
// reports once when none came in time, and goes back through kSyncCancelling to
// where the start found it when the client cancels.
#include "catalogue/CatalogueIds.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/flows/templates/Q1TemplateFlow.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_sync_box {

/// How long the sync box may wait for its acquisition, ms.
constexpr int32_t kSyncStartLimitMs = 20000;
/// The sync box's one step: the wait for its acquisition.
constexpr int32_t kSyncWaitStep = 1;
constexpr int32_t kSyncTimeoutCode = fpd::kResponseTimeout;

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
    if (steps.step.load(std::memory_order_relaxed) > q1_sync_box::kSyncWaitStep ||
        steps.done.load(std::memory_order_relaxed))
        return 0;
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

int32_t CQ1TemplateFlow::SyncAcqGain() { return StartSyncTemplateAcquisition(true); }

int32_t CQ1TemplateFlow::SyncAcqDefect() { return StartSyncTemplateAcquisition(false); }

int32_t CQ1TemplateFlow::StartSyncTemplateAcquisition(bool gain)
{
    const bool acq2 = InAcq2Flow();
    const int32_t mode = acq2 ? q1acq::kModeAcq2 : q1acq::kModePrepAcquire;
    const int32_t type = q1acq::TemplateImageType(gain, acq2);
    SetAcquisition(mode, type);
    PostWithData(q1msg::kMsgStartAcquisition, static_cast<uint32_t>(mode), static_cast<uint32_t>(type));
    return 1;
}

} // namespace q1
