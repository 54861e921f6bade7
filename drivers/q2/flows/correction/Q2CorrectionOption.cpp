// The correction flow's option task, subset task, option wait and the hub
// that runs when an option change ends (Q2CorrectionFlow.h).
#include "drivers/q2/flows/correction/Q2CorrectionFlow.h"

#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "fpd/IFpdCalibration.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The option-wait state lets the message that SetCorrectOption posted move
/// the machine on first.
constexpr uint32_t kOptionWaitMs = 200;

} // namespace

int32_t CQ2CorrectionFlow::SetCorrectOptionTask()
{
    const int32_t option = static_cast<int32_t>(CurrentMessage().Data());
    const int32_t result = d.SetCorrectOption(option);
    if (result == fpd::kPending) return 1;
    if (result != fpd::kOk) {
        FailTask(result);
        // The template check before a panel change left the detector Busy
        // for the chain that now does not run.
        RestoreState();
    }
    return 0;
}

int32_t CQ2CorrectionFlow::SetCaliSubsetTask()
{
    if (IFpdCalibration* calibration = Calibration())
        calibration->SetCaliSubset(d.ReadAttrText(ids::Attr_CurrentSubset).c_str());
    d.RefreshTemplateStatus();
    return 1;
}

int32_t CQ2CorrectionFlow::OnSetHwCorrFinished()
{
    const int32_t task = Shared().currentCommand.load();
    const int32_t state = MachineState();
    if (CLog* log = Log())
        log->debug("CDetectorQ2::OnSetHwCorrFinished Transaction:%d, FSMState:%d", task, state);
    switch (task) {
    case ids::Cmd_SetCaliSubset:
    case ids::Cmd_SelectCaliFile:
        MarkReady();
        SucceedTask();
        break;
    case ids::Cmd_WriteUserROM:
    case ids::Cmd_WriteUserRAM:
        MarkReady();
        break;
    case ids::Cmd_OffsetGeneration:
        Post(d.Capabilities().IsAcq2Mode(true) ? q2msg::kMsgAcq2OffsetGo : q2msg::kMsgOffsetAcqNext);
        break;
    case ids::Cmd_GainInit: Post(q2msg::kMsgResumeGain); break;
    case ids::Cmd_DefectInit: Post(q2msg::kMsgResumeDefect); break;
    case ids::Cmd_FinishGenerationProcess: Post(q2msg::kMsgFinishGenerationGo); break;
    case ids::Cmd_UploadCaliFile: Post(q2msg::kMsgUploadCaliFile); break;
    case ids::Cmd_GridInit: Post(q2msg::kMsgResumeGrid); break;
    default: {
        const std::vector<TaskSlot> slots = Tasks().Slots();
        if (!slots.empty() && slots.back().fsmState == static_cast<int32_t>(q2state::kReady))
            Post(q2msg::kMsgHwCorrectionDone);
        break;
    }
    }
    Shared().currentCommand.store(0);
    return 1;
}

int32_t CQ2CorrectionFlow::EnterCorrectionWait()
{
    m_optionWaitTick.store(platform::GetTickCount());
    return 1;
}

int32_t CQ2CorrectionFlow::CorrectionWaitTick()
{
    if (platform::TicksSince(m_optionWaitTick.load()) <= kOptionWaitMs) return 0;
    MarkReady();
    return 1;
}

} // namespace q2
