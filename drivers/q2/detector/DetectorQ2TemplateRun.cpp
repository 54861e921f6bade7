// The gain, defect and grid template runs (their start once the option
// change has ended, the panel's make flow, the run states, the quit), the
// synchronous operations of a run, and what every template run shares: the
// wait for the option change, the fall-back to the normal mode, the
// consumed abort, the end of a run and its abort. Q2_FSM's thread, except
// the synchronous operations (the client's thread, under the command lock).
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/detector/DetectorQ2Rows.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/detector/Q2CorrectionIds.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

using namespace q2main;

// Carries a template run from its start, through the panel's make flow and the run state, to its
// end or abort. A start checks the correction option, opens the run in the calibration plug-in and
// posts an event; from there each step sends a request or posts the event that leads on. Both ways
// out install the default mode again and give that restore a limited time. The steps share the
// pending-abort flag, the abort-in-progress flag and flowCmd, through which the restore's end
// knows what it belongs to.
constexpr uint32_t kOptionPollMs = 10;
// The poll compares with <=, so it still sleeps at 29,999 ms and gives up from 30,000 ms on.
constexpr uint32_t kOptionWaitLimitMs = 29999;
constexpr int32_t kFlowAnswerWaitMs = 3000;
constexpr uint32_t kRecoverLimitMs = 3000;

} // namespace

using namespace q2wait;

// --- What the runs share ------------------------------------------------------------

bool CDetectorQ2::WaitOptionChange()
{
    const uint32_t start = platform::GetTickCount();
    // Running out of time ends the loop just as the change's end does, and both return true: the
    // caller then judges whatever option is in force. Only a sleep that reports false gives false,
    // and the start is dropped without an event or a task result.
    while (m_shared.hwChangePending.load() && platform::TicksSince(start) <= kOptionWaitLimitMs)
        if (!m_machineWaits.ActionSleep(kOptionPollMs)) return false;
    return true;
}

void CDetectorQ2::FallBackToNormalMode()
{
    // The restore's end (OnSetHwCorrFinished) posts 137 for this command.
    m_shared.flowCmd.store(ids::Cmd_FinishGenerationProcess);
    // Must follow the store: a restore that ended before flowCmd was set would not be taken as
    // this command's.
    InstallDefaultMode();
}

// Leaves the detector state alone; StartTemplateRun restores it after each call.
void CDetectorQ2::FailTemplateRun(int32_t code)
{
    FallBackToNormalMode();
    TaskFail(code);
}

bool CDetectorQ2::ConsumeCalibAbort()
{
    // Reads and clears the flag in one step, so one abort request is consumed once, here or in
    // EnterTemplateRun, even if another thread sets it meanwhile.
    if (!m_shared.calibAbortPending.exchange(false)) return false;
    if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
    PostMain(kEvAbortCalibration);
    return true;
}

// The number goes into the enter and quit requests, and EnterTemplateMakeFlow also uses it as an
// offset to pick the run's event. 0 means that no gain, defect or grid mode is in force.
uint8_t CDetectorQ2::TemplateFlowKind()
{
    switch (CurrentModeId()) {
    case kModeGainTemplate: return 1;
    case kModeDefectTemplate: return 2;
    case kModeGridTemplate: return 3;
    default: return 0;
    }
}

void CDetectorQ2::PostRunStateEvent()
{
    switch (CurrentModeId()) {
    case kModeGainTemplate: PostMain(kEvEnterGainTemplate); break;
    case kModeDefectTemplate: PostMain(kEvEnterDefectTemplate); break;
    case kModeGridTemplate: PostMain(kEvEnterGridTemplate); break;
    default:
        // No run state will follow, so the Busy that the enter wait sets just before this call has
        // to be undone here.
        RestoreState();
        PostMain(kEvTemplateFlowNone);
        break;
    }
}

// --- The start of a gain, defect or grid run ------------------------------------------

int32_t CDetectorQ2::InitGain()
{
    IFpdCalibration* calibration = Calibration();
    // Without a calibration plug-in the init counts as done, and the start goes on to the make
    // flow.
    return calibration != nullptr ? calibration->GainInit() : fpd::kOk;
}

int32_t CDetectorQ2::InitDefect()
{
    IFpdCalibration* calibration = Calibration();
    return calibration != nullptr ? calibration->DefectInit() : fpd::kOk;
}

int32_t CDetectorQ2::InitGrid()
{
    // The plug-in's grid init has no result.
    if (IFpdCalibration* calibration = Calibration()) calibration->GridInit();
    return fpd::kOk;
}

int32_t CDetectorQ2::StartTemplateRun(bool optionFits, int32_t (CDetectorQ2::*init)(), bool markBusy)
{
    if (!optionFits) {
        FailTemplateRun(fpd::kPreconditionFailed);
        RestoreState();
        return 0;
    }
    // The abort comes before the init; after it, it would hit the run just opened.
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    const int32_t r = (this->*init)();
    if (r != fpd::kOk) {
        FailTemplateRun(r);
        RestoreState();
        return 0;
    }
    PostMain(kEvEnterTemplateFlow);
    if (markBusy) MarkBusy();
    // The run state is reached through the make flow.
    return 0;
}

int32_t CDetectorQ2::EnterGenerateGain()
{
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Enter GenerateGain ");
    if (!WaitOptionChange()) return 0;
    const int32_t option = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    // In Acq2 mode the option is not looked at. Otherwise it must equal one of the four offset
    // options as a whole value, so an offset combined with a gain bit does not fit and the run
    // fails with kPreconditionFailed.
    const bool fits =
        IsAcq2Mode(true) || IsOneOf(option, {ids::Enm_CorrectOp_HW_PreOffset, ids::Enm_CorrectOp_HW_PostOffset,
                                             ids::Enm_CorrectOp_SW_PreOffset, ids::Enm_CorrectOp_SW_PostOffset});
    return StartTemplateRun(fits, &CDetectorQ2::InitGain, true);
}

int32_t CDetectorQ2::EnterGenerateDefect()
{
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Enter Generate Defect");
    if (!WaitOptionChange()) return 0;
    const bool fits =
        IsAcq2Mode(true) || ReadAttrInt(ids::Attr_CurrentCorrectOption) == ids::Enm_CorrectOp_SW_PostOffset;
    return StartTemplateRun(fits, &CDetectorQ2::InitDefect, true);
}

int32_t CDetectorQ2::EnterGenerateGrid()
{
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Enter Generate Grid");
    if (!WaitOptionChange()) return 0;
    const int32_t option = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    // Unlike gain and defect, this tests bits, and Acq2 mode gives no exemption: the hardware grid
    // removal must be off, and each of the three groups needs at least one bit. Offset and gain
    // without any defect bit is refused.
    const bool fits = (option & ids::Enm_CorrectOp_HW_GridRemoval) == 0 && (option & q2corr::kOffsetGroup) != 0 &&
                      (option & q2corr::kGainGroup) != 0 && (option & q2corr::kDefectGroup) != 0;
    // The command gate has already marked the detector busy.
    return StartTemplateRun(fits, &CDetectorQ2::InitGrid, false);
}

// --- The panel's make flow --------------------------------------------------------

int32_t CDetectorQ2::EnterTemplateMakeFlow()
{
    m_waitMs.store(kFlowAnswerWaitMs, std::memory_order_relaxed);
    // Before the send, because the receive thread may park the answer at once and a later reset
    // would wipe it.
    ResetAckState();
    const uint8_t kind = TemplateFlowKind();
    CQ2Request_EnterTemplateMakeFlow request(kind);
    if (m_link.Send(request)) return 1;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Try enter template make flow failed.");
    // The run opens all the same; the panel is only told of it.
    if (kind != 0) {
        // Kind 3 posts kEvEnterGainTemplate + 2. That is the grid event only as long as the gain,
        // defect and grid events are numbered in a row in this order.
        PostMain(kEvEnterGainTemplate + (kind - 1));
        TaskSucceed();
    } else {
        RestoreState();
        PostMain(kEvTemplateFlowNone);
    }
    return 0;
}

// Whatever comes of the enter, the run state follows and the task ends well.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kEnterTemplateMakeFlow{
    "WaitEnterTemplateMakeFlow", 1, AnswerTo(Q2CMD_ENTER_SPECIAL_WORK_FLOW), ExactlyWait(),
    {{Write(LogLevel::Debug, "CDetectorQ2::Try enter template make flow failed, WaitAck:%d, setWait:%d.",
            Q2LogArgs::kElapsedLimit),
      ToState(ids::Enm_State_Busy), Call(&CDetectorQ2::PostRunStateEvent), Succeed()},
     1},
    {{Write(LogLevel::Debug, "CDetectorQ2::Try enter template make flow failed, ErrCode:%d.", Q2LogArgs::kCode),
      ToState(ids::Enm_State_Busy), Call(&CDetectorQ2::PostRunStateEvent), Succeed()},
     1},
    {{Write(LogLevel::Debug, "CDetectorQ2::Enter template make flow."), Restart(),
      Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd),
      ToState(ids::Enm_State_Busy), Call(&CDetectorQ2::PostRunStateEvent), Succeed()},
     1},
};

int32_t CDetectorQ2::WaitEnterTemplateMakeFlow()
{
    return m_stepWaits.Run(*this, Waits::kEnterTemplateMakeFlow).result;
}

int32_t CDetectorQ2::EnterTemplateRun()
{
    if (!m_shared.calibAbortPending.exchange(false)) return 1;
    if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
    // A gain, defect or grid run has been through the panel's make flow, so that is quit first;
    // other modes go straight to the abort.
    PostMain(IsOneOf(CurrentModeId(), {kModeGainTemplate, kModeDefectTemplate, kModeGridTemplate}) ? kEvQuitTemplateFlow
                                                                                             : kEvAbortCalibration);
    return 1;
}

int32_t CDetectorQ2::DeliverPendingImage() { return m_imageChannel->DeliverHeldImage(); }

int32_t CDetectorQ2::QuitTemplateMakeFlow()
{
    m_waitMs.store(kFlowAnswerWaitMs, std::memory_order_relaxed);
    ResetAckState();
    // The kind comes from the mode in force, so the quit has to go out before FallBackToNormalMode
    // installs the default mode.
    CQ2Request_QuitTemplateMakeFlow request(TemplateFlowKind());
    if (m_link.Send(request)) return 1;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Quit template make flow failed.");
    // With nothing sent there is no answer to wait for. A finish asked for by the client therefore
    // does the work of FinishTemplateGeneration right here, while any other quit is taken as an
    // abort.
    if (CurrentTask() == ids::Cmd_FinishGenerationProcess) {
        if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
        PostMain(kEvEndTemplateRun);
    } else {
        PostMain(kEvAbortCalibration);
    }
    return 0;
}

// A failed or unanswered quit still ends the run.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kQuitTemplateMakeFlow{
    "WaitQuitTemplateMakeFlow", 1, AnswerTo(Q2CMD_QUIT_SPECIAL_WORK_FLOW), ExactlyWait(),
    {{Write(LogLevel::Debug, "CDetectorQ2::WaitAck:%d, setWait:%d", Q2LogArgs::kElapsedLimit),
      Call(&CDetectorQ2::EndTemplateMakeFlow)},
     1},
    {{Write(LogLevel::Debug, "CDetectorQ2::Try quit template make flow failed, ErrCode:%d.", Q2LogArgs::kCode),
      Call(&CDetectorQ2::EndTemplateMakeFlow)},
     1},
    {{Restart(), Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd),
      Call(&CDetectorQ2::EndTemplateMakeFlow)},
     1},
};

int32_t CDetectorQ2::WaitQuitTemplateMakeFlow()
{
    return m_stepWaits.Run(*this, Waits::kQuitTemplateMakeFlow).result;
}

void CDetectorQ2::EndTemplateMakeFlow()
{
    // The running task tells a requested finish from an abort. The finish posts the same event as
    // the way in, chosen by the mode, so the mode must still be the template's here.
    if (CurrentTask() == ids::Cmd_FinishGenerationProcess)
        PostRunStateEvent();
    else
        PostMain(kEvAbortCalibration);
}

int32_t CDetectorQ2::FinishTemplateGeneration()
{
    if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
    PostMain(kEvEndTemplateRun);
    return 1;
}

int32_t CDetectorQ2::EndTemplateRun()
{
    // Neither succeeds nor fails the task: that is left to what follows the restore started by the
    // fall-back.
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    FallBackToNormalMode();
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    return 1;
}

// --- The end of a run and the abort --------------------------------------------------

int32_t CDetectorQ2::EnterRecoverCorrection()
{
    // Starts the clock that both recover ticks measure against.
    m_recoverTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

int32_t CDetectorQ2::RecoverCorrectionTick()
{
    // Returns 0 while the restore may still end, up to and including 3,000 ms; from 3,001 ms on
    // the state is given up.
    if (platform::TicksSince(m_recoverTick.load(std::memory_order_relaxed)) <= kRecoverLimitMs) return 0;
    if (CLog* log = Log.Get()) log->alarm("CDetectorQ2::Recover correction setting failed.");
    // A restore that ends later must not end another task as this run's.
    int32_t finish = ids::Cmd_FinishGenerationProcess;
    // Clears flowCmd only if it still holds this run's command. Another command stored since then
    // stays, as the failed exchange changes just the local variable.
    m_shared.flowCmd.compare_exchange_strong(finish, 0);
    // The task itself ends by the stale-task rule.
    RestoreState();
    return 1;
}

// The abort's counterpart of RecoverCorrectionTick, with the same limit. It also has to close the
// abort itself, since EndCalibration has not run to do so.
int32_t CDetectorQ2::AbortedRecoverTick()
{
    if (platform::TicksSince(m_recoverTick.load(std::memory_order_relaxed)) <= kRecoverLimitMs) return 0;
    if (CLog* log = Log.Get()) log->alarm("CDetectorQ2::Recover correction setting failed.");
    int32_t finish = ids::Cmd_FinishGenerationProcess;
    m_shared.flowCmd.compare_exchange_strong(finish, 0);
    // Cleared so that a later EndCalibration does not take its own run for an aborted one.
    m_calibAbortInProgress.store(false);
    // Before the transaction is set to null: without a running task the tracker finds the command
    // to cancel through it.
    ReportAbortCancelled();
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    RestoreState();
    return 1;
}

int32_t CDetectorQ2::AbortCalibration()
{
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::AbortCalibration");
    // Set before the fall-back, because EndCalibration decides by this flag whether the run is
    // reported as cancelled or succeeded. The task stays open until then, or until
    // AbortedRecoverTick gives up.
    m_calibAbortInProgress.store(true);
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    FallBackToNormalMode();
    return 1;
}

void CDetectorQ2::ReportAbortCancelled()
{
    // Without a running task the tracker cancels the transaction's init
    // command and clears the abort-pending flag.
    TaskCancel();
}

int32_t CDetectorQ2::EndCalibration()
{
    // The exchange also resets the flag, so the next run starts without it. The report comes
    // before the transaction is cleared, for the reason given in AbortedRecoverTick.
    if (m_calibAbortInProgress.exchange(false))
        ReportAbortCancelled();
    else
        TaskSucceed();
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    RestoreState();
    return 1;
}

// --- Synchronous operations of a run ------------------------------------------------

int32_t CDetectorQ2::SelectGainCurImage(int32_t image, int32_t param)
{
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return fpd::kNotInitialized;
    const int32_t r = calibration->GainSelectCurrent(image, param);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::SelectGainCurImage:%d, errorCode:%d", image, r);
    // Negative plug-in codes become one general error, while zero and positive results pass
    // through: -7 returns kCaliGeneralError, 3 returns 3. The plug-in's own code is found only in
    // the log line above.
    return r < 0 ? fpd::kCaliGeneralError : r;
}

int32_t CDetectorQ2::SelectDefectCurImage(int32_t image)
{
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return fpd::kNotInitialized;
    // The client gives no parameter for a defect image, so the plug-in gets 0; the result is
    // mapped as in SelectGainCurImage.
    const int32_t r = calibration->DefectSelectCurrent(image, 0);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::SelectDefectCurImage:%d, errorCode:%d", image, r);
    return r < 0 ? fpd::kCaliGeneralError : r;
}

} // namespace q2
