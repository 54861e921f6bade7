// The state machine actions of the start-up, the loss of the link and the
// entries of Ready and Disconnected (Q2_FSM), the logged entries of the image
// channel's states (Q2_FSM_II), the reaction to a message without a row, and
// the marks of an acquisition that several flows set (the pending image, the
// exposure delay).
#include <algorithm>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2States.h"
#include "framework/events/FpdEventManager.h"
#include "framework/fsm/Fsm.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace q2 {

int32_t CDetectorQ2::OnFsmInit()
{
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::OnFsmInit ");
    return 1;
}

int32_t CDetectorQ2::OnLinkLost()
{
    // A panel that applies new firmware drops the link on purpose.
    if (MainState() != static_cast<int32_t>(q2state::kFirmwareApplying)) return 1;
    if (CLog* log = Log.Get()) log->warn("CDetectorQ2::Occur GeneralError at FW Upgrade process!");
    if (CFpdEventManager* events = EventManager.Get())
        events->Fire(ids::Evt_GeneralError, nullptr, fpd::kImageChannelBreak, 0, nullptr, 0);
    return 0;
}

int32_t CDetectorQ2::OnEnterReady()
{
    const uint32_t now = platform::GetTickCount();
    m_shared.readyTick.store(now, std::memory_order_relaxed);
    if (m_shared.panelProcedure.load(std::memory_order_relaxed) == ids::Cmd_HwGeneratePreOffsetTemplate) {
        m_shared.preOffsetTick.store(now, std::memory_order_relaxed);
        PostMain(q2main::kEvPreOffsetRunning);
    }
    return ResumeReady();
}

int32_t CDetectorQ2::OnEnterDisconnected()
{
    m_connectInProgress.store(false, std::memory_order_relaxed);
    // A link lost unexpectedly ends the running task: a reset or a power off
    // was what the panel was asked for, anything else failed with the link.
    if (!m_shared.disconnectExpected.load(std::memory_order_relaxed) && m_taskTracker->Count() > 0) {
        const int32_t top = m_taskTracker->CurrentTask();
        if (top == ids::Cmd_Reset || top == ids::Cmd_PowerOff)
            m_taskTracker->TaskResult(kTaskSucceeded, fpd::kOk);
        else
            m_taskTracker->TaskResult(kTaskFailed, fpd::kImageChannelBreak);
        if (m_gate.resetComposer) m_gate.resetComposer();
    }
    if (ReadAttrInt(ids::Attr_CurrentTransaction) == ids::Enm_Transaction_Stitching)
        WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    m_shared.flowCmd.store(0, std::memory_order_relaxed);
    // A panel that comes back with a new hardware address is reached at
    // once; the outcome is only logged.
    (void)FlushHostArpCache();
    return 1;
}

int32_t CDetectorQ2::ClearFlowCommand()
{
    m_shared.flowCmd.store(0, std::memory_order_relaxed);
    return 1;
}

void CDetectorQ2::MarkPendingImageOfPlainMode()
{
    if (IsOneOf(m_modes.CurrentId(), {1, 2})) m_shared.pendingImageMark.store(true, std::memory_order_relaxed);
}

void CDetectorQ2::SetExposureDelay(int32_t delay, int32_t extraWaitMs)
{
    m_shared.exposureDelayMs.store(static_cast<uint32_t>(std::max(delay, 0)), std::memory_order_relaxed);
    m_waitMs.store(delay + extraWaitMs, std::memory_order_relaxed);
}

} // namespace q2
