// The template flow's gain, defect and grid runs with the panel's template
// make flow, their end, abort and the recovery afterwards (Q2TemplateFlow.h).
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"

#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

using namespace q2msg;

// The pause between two looks at the switching flag, so a finished switch is noticed about 10 ms
// late at worst, plus the scheduling delay.
constexpr uint32_t kOptionPollMs = 10;
// Compared with <=, so the wait still goes on at 29999 ms elapsed and gives up from 30000 ms.
constexpr uint32_t kOptionWaitLimitMs = 29999;
// Stored as the step wait's time before the enter and the quit request are sent; both answers get
// the same 3 seconds.
constexpr int32_t kFlowAnswerWaitMs = 3000;
// Time allowed for the correction setting to be restored after a run or an abort. The ticks
// compare with <=, so 3000 ms still waits and 3001 ms raises the alarm.
constexpr uint32_t kRecoverLimitMs = 3000;

/// The kind byte of the panel's template make flow (its enter and quit
/// requests): the run the flow is for.
constexpr uint8_t kMakeFlowNone = 0;
// These values travel in the requests to the panel, so they cannot be renumbered on this side
// alone.
constexpr uint8_t kMakeFlowGain = 1;
constexpr uint8_t kMakeFlowDefect = 2;
constexpr uint8_t kMakeFlowGrid = 3;

} // namespace

// --- What the runs share ------------------------------------------------------------

bool CQ2TemplateFlow::WaitOptionChange()
{
    // Holds the action back while a hardware correction switch is under way, because the callers
    // judge the current correction option right afterwards and would otherwise read it in the
    // middle of a change.
    const uint32_t start = platform::GetTickCount();
    // A sleep that returns false ends the wait with false, and the callers then leave without
    // posting a message or failing the task.
    while (Shared().hwCorrectionSwitching.load() && platform::TicksSince(start) <= kOptionWaitLimitMs)
        if (!MachineWaits().ActionSleep(kOptionPollMs)) return false;
    // Running into the time limit also gives true: the caller goes on and checks the option as it
    // stands then.
    return true;
}

// Puts the detector back on its default mode after a run ends, fails or is aborted. It does not
// end the task or change the machine's state; that is left to the callers and to the message that
// follows the restore. Whatever depends on the run's mode, such as TemplateFlowKind or
// PostRunStateEvent, has to be called before this, since afterwards the current mode no longer
// names the run.
void CQ2TemplateFlow::FallBackToNormalMode()
{
    // The restore's end (OnSetHwCorrFinished) posts kMsgFinishGenerationGo for this command.
    ResetOffsetRun();
    // Stored before the mode is installed, so that a restore that ends quickly already finds the
    // command it has to answer.
    Shared().currentCommand.store(ids::Cmd_FinishGenerationProcess);
    d.Modes().Install(d.NewDefaultMode());
    // The run's mode is gone: an abort from now on finds nothing to abort.
    m_offsetRun.End();
}

// Used when a run cannot start. The mode is put back before the task is failed, so whoever reacts
// to the failure no longer meets the run's mode. Restoring the detector state is left to the
// caller.
void CQ2TemplateFlow::FailTemplateRun(int32_t code)
{
    FallBackToNormalMode();
    FailTask(code);
}

// Returns true when an abort was pending and has been turned into kMsgAbortCalibration, which
// tells the caller to stop its own work. The exchange reads and clears the flag in one step, so
// two callers cannot both act on the same request.
bool CQ2TemplateFlow::ConsumeCalibAbort()
{
    if (!Shared().calibAbortPending.exchange(false)) return false;
    if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
    Post(kMsgAbortCalibration);
    return true;
}

// Derives the kind from the installed mode instead of keeping it from the start of the run. The
// enter and the quit therefore name the same run as long as the mode stays installed between them;
// any mode other than the three gives 0.
uint8_t CQ2TemplateFlow::TemplateFlowKind()
{
    switch (CurrentModeId()) {
    case kModeGainTemplate: return kMakeFlowGain;
    case kModeDefectTemplate: return kMakeFlowDefect;
    case kModeGridTemplate: return kMakeFlowGrid;
    default: return kMakeFlowNone;
    }
}

// Posts the message that belongs to the installed mode, both after the make flow was entered and
// after it was left. For a gain run that is kMsgEnterGainTemplate each time; the row of the
// current state decides whether the run opens or finishes.
void CQ2TemplateFlow::PostRunStateEvent()
{
    switch (CurrentModeId()) {
    case kModeGainTemplate: Post(kMsgEnterGainTemplate); break;
    case kModeDefectTemplate: Post(kMsgEnterDefectTemplate); break;
    case kModeGridTemplate: Post(kMsgEnterGridTemplate); break;
    default:
        // The outcomes of the enter wait set the detector to busy before they call this, so
        // without a run to follow the state has to be restored here. The message then brings the
        // machine back to kReady from any state.
        RestoreState();
        Post(kMsgTemplateFlowNone);
        break;
    }
}

// --- The start of a gain, defect or grid run ------------------------------------------

int32_t CQ2TemplateFlow::InitGain()
{
    IFpdCalibration* calibration = Calibration();
    // Without a calibration plug-in the init counts as done, so the start goes on to the panel's
    // make flow all the same.
    return calibration != nullptr ? calibration->GainInit() : fpd::kOk;
}

int32_t CQ2TemplateFlow::InitDefect()
{
    IFpdCalibration* calibration = Calibration();
    // As with gain, a missing plug-in is no error here; a result other than kOk from a present one
    // fails the start.
    return calibration != nullptr ? calibration->DefectInit() : fpd::kOk;
}

int32_t CQ2TemplateFlow::InitGrid()
{
    // The plug-in's grid init has no result.
    if (IFpdCalibration* calibration = Calibration()) calibration->GridInit();
    // A grid start can therefore fail on its correction option but never on the init.
    return fpd::kOk;
}

// The common start of the three runs: check the option, clear the plug-in, initialise it, then ask
// for the make flow. It returns 0 on each path, so the next state named in the caller's row is not
// taken. A refused start stays where it is with the task failed; a good one moves on through the
// posted message.
int32_t CQ2TemplateFlow::StartTemplateRun(bool optionFits, int32_t (CQ2TemplateFlow::*init)(), bool markBusy)
{
    if (!optionFits) {
        FailTemplateRun(fpd::kPreconditionFailed);
        RestoreState();
        return 0;
    }
    // Drops what an earlier run may have left in the plug-in. It has to come before the init, as
    // an abort after it would hit the run just being opened.
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    const int32_t r = (this->*init)();
    if (r != fpd::kOk) {
        FailTemplateRun(r);
        RestoreState();
        return 0;
    }
    // The rows for this message start from kReady and kCorrectionSwitching, the same states the
    // run requests come from. Because the return value of 0 keeps the machine there, the message
    // finds its row.
    Post(kMsgEnterTemplateFlow);
    if (markBusy) MarkBusy();
    // The run state is reached through the make flow.
    return 0;
}

int32_t CQ2TemplateFlow::EnterGenerateGain()
{
    if (CLog* log = Log()) log->info("CDetectorQ2::Enter GenerateGain ");
    if (!WaitOptionChange()) return 0;
    const int32_t option = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    // ACQ2 mode accepts any option. Otherwise the option has to be one of the four offset
    // settings, hardware or software, before or after; anything else ends in kPreconditionFailed.
    const bool fits =
        d.Capabilities().IsAcq2Mode(true) || IsOneOf(option, {ids::Enm_CorrectOp_HW_PreOffset, ids::Enm_CorrectOp_HW_PostOffset,
                                             ids::Enm_CorrectOp_SW_PreOffset, ids::Enm_CorrectOp_SW_PostOffset});
    return StartTemplateRun(fits, &CQ2TemplateFlow::InitGain, true);
}

int32_t CQ2TemplateFlow::EnterGenerateDefect()
{
    if (CLog* log = Log()) log->info("CDetectorQ2::Enter Generate Defect");
    if (!WaitOptionChange()) return 0;
    // Narrower than the gain check: outside ACQ2 mode the whole option value has to equal the
    // software post-offset setting, so the same setting with a further bit added does not fit.
    const bool fits =
        d.Capabilities().IsAcq2Mode(true) || ReadAttrInt(ids::Attr_CurrentCorrectOption) == ids::Enm_CorrectOp_SW_PostOffset;
    return StartTemplateRun(fits, &CQ2TemplateFlow::InitDefect, true);
}

int32_t CQ2TemplateFlow::EnterGenerateGrid()
{
    if (CLog* log = Log()) log->info("CDetectorQ2::Enter Generate Grid");
    if (!WaitOptionChange()) return 0;
    const int32_t option = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    // Here the option is tested bit by bit. The hardware grid removal bit must be clear, and the
    // offset, gain and defect groups must each have at least one bit set. An option with offset
    // and gain bits but no defect bit, for example, gives 0 in the last test and the run is
    // refused. Unlike gain and defect, ACQ2 mode makes no exception.
    const bool fits = (option & ids::Enm_CorrectOp_HW_GridRemoval) == 0 && (option & q2corr::kOffsetGroup) != 0 &&
                      (option & q2corr::kGainGroup) != 0 && (option & q2corr::kDefectGroup) != 0;
    // The command gate has already marked the detector busy.
    return StartTemplateRun(fits, &CQ2TemplateFlow::InitGrid, false);
}

// --- The panel's make flow --------------------------------------------------------

int32_t CQ2TemplateFlow::EnterTemplateMakeFlow()
{
    // The time limit and the cleared answer state must be in place before the request goes out;
    // clearing afterwards could wipe an answer that came quickly. A sent request returns 1, and
    // the ticks of kEnteringTemplateFlow then wait for the answer.
    StepWaits().WaitMs().store(kFlowAnswerWaitMs, std::memory_order_relaxed);
    Link().ResetAckState();
    const uint8_t kind = TemplateFlowKind();
    CQ2Request_EnterTemplateMakeFlow request(kind);
    if (Link().Send(request)) return 1;
    if (CLog* log = Log()) log->debug("CDetectorQ2::Try enter template make flow failed.");
    // The run opens all the same; the panel is only told of it.
    PostRunStateEvent();
    // With a run's mode installed, the task succeeds although the request was not sent. For any
    // other mode PostRunStateEvent has restored the state and posted the way back to kReady, and
    // no success is reported here.
    if (kind != kMakeFlowNone) SucceedTask();
    return 0;
}

// Whatever comes of the enter, the run state follows and the task ends well.
const CQ2TemplateFlow::Waits::Wait CQ2TemplateFlow::Waits::kEnterTemplateMakeFlow{
    .name = "WaitEnterTemplateMakeFlow", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_ENTER_SPECIAL_WORK_FLOW), .limit = stepwait::ExactlyWait(),
    .silence = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Try enter template make flow failed, WaitAck:%d, setWait:%d.",
                              drv::LogArgs::kElapsedLimit),
                        stepwait::ToState(ids::Enm_State_Busy), stepwait::Call(&CQ2TemplateFlow::PostRunStateEvent), stepwait::Succeed()},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Try enter template make flow failed, ErrCode:%d.", drv::LogArgs::kCode),
                      stepwait::ToState(ids::Enm_State_Busy), stepwait::Call(&CQ2TemplateFlow::PostRunStateEvent), stepwait::Succeed()},
              .result = 1},
    .success = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Enter template make flow."), stepwait::Restart(),
                        stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd),
                        stepwait::ToState(ids::Enm_State_Busy), stepwait::Call(&CQ2TemplateFlow::PostRunStateEvent), stepwait::Succeed()},
                .result = 1},
};

// Called on each tick in kEnteringTemplateFlow. Silence, error and success all end with 1, so the
// machine reaches kTemplateFlowEntered in each case; they differ in what is logged and in the
// restart on success. All set busy first and post the run's message before the task succeeds.
int32_t CQ2TemplateFlow::WaitEnterTemplateMakeFlow()
{
    return StepWaits().Run(*this, Waits::kEnterTemplateMakeFlow).result;
}

// Runs on entering a run state and catches an abort requested before the machine got there.
// Without one it does nothing. The return value is 1 either way.
int32_t CQ2TemplateFlow::EnterTemplateRun()
{
    if (!Shared().calibAbortPending.exchange(false)) return 1;
    if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
    // With a template mode installed the panel may be in its make flow, so the quit goes first.
    // Its end then posts kMsgAbortCalibration, unless the current task is the finish command. In
    // any other mode there is no flow to leave and the abort is posted directly.
    Post(IsOneOf(CurrentModeId(), {kModeGainTemplate, kModeDefectTemplate, kModeGridTemplate}) ? kMsgQuitTemplateFlow
                                                                                             : kMsgAbortCalibration);
    return 1;
}

// Serves both the resume messages that arrive during an acquisition and kMsgFrameHandled within a
// run. The image channel's result is returned unchanged, so it decides whether the row's next
// state is taken.
int32_t CQ2TemplateFlow::DeliverPendingImage() { return d.Flows().ImageChannel().DeliverHeldImage(); }

// Leaves the panel's make flow, for a finish as well as for an abort. The kind comes from the
// installed mode, so this has to run before FallBackToNormalMode. When the request is sent, the
// ticks of kLeavingTemplateFlow take over.
int32_t CQ2TemplateFlow::QuitTemplateMakeFlow()
{
    StepWaits().WaitMs().store(kFlowAnswerWaitMs, std::memory_order_relaxed);
    Link().ResetAckState();
    CQ2Request_QuitTemplateMakeFlow request(TemplateFlowKind());
    if (Link().Send(request)) return 1;
    if (CLog* log = Log()) log->debug("CDetectorQ2::Quit template make flow failed.");
    // The request was not sent, and the 0 returned below keeps the machine in its run state.
    // FinishTemplateGeneration, which needs kTemplateFlowLeft, will not be reached, so its two
    // steps are done here: finish the plug-in and post kMsgEndTemplateRun, which the run states
    // have a row for.
    if (CurrentTask() == ids::Cmd_FinishGenerationProcess) {
        if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
        Post(kMsgEndTemplateRun);
    } else {
        Post(kMsgAbortCalibration);
    }
    return 0;
}

// A failed or unanswered quit still ends the run.
const CQ2TemplateFlow::Waits::Wait CQ2TemplateFlow::Waits::kQuitTemplateMakeFlow{
    .name = "WaitQuitTemplateMakeFlow", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_QUIT_SPECIAL_WORK_FLOW), .limit = stepwait::ExactlyWait(),
    .silence = {.ops = {kWaitAckLineToLimit, stepwait::Call(&CQ2TemplateFlow::EndTemplateMakeFlow)},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Try quit template make flow failed, ErrCode:%d.", drv::LogArgs::kCode),
                      stepwait::Call(&CQ2TemplateFlow::EndTemplateMakeFlow)},
              .result = 1},
    .success = {.ops = {stepwait::Restart(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd),
                        stepwait::Call(&CQ2TemplateFlow::EndTemplateMakeFlow)},
                .result = 1},
};

// Called on each tick in kLeavingTemplateFlow. Each outcome calls EndTemplateMakeFlow and gives 1,
// so the machine moves to kTemplateFlowLeft even when the panel stays silent.
int32_t CQ2TemplateFlow::WaitQuitTemplateMakeFlow()
{
    return StepWaits().Run(*this, Waits::kQuitTemplateMakeFlow).result;
}

// Chooses how the run goes on once the quit is settled. For the finish command the run's message
// is posted and kTemplateFlowLeft answers it with FinishTemplateGeneration, for example
// kMsgEnterGridTemplate for a grid run. Under any other task the quit belonged to an abort.
void CQ2TemplateFlow::EndTemplateMakeFlow()
{
    if (CurrentTask() == ids::Cmd_FinishGenerationProcess)
        PostRunStateEvent();
    else
        Post(kMsgAbortCalibration);
}

// Has the plug-in finish while the run's mode is still installed. The return value of 1 takes the
// machine back to the run state, and that is needed: kMsgEndTemplateRun has its rows there and
// none in kTemplateFlowLeft.
int32_t CQ2TemplateFlow::FinishTemplateGeneration()
{
    if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
    Post(kMsgEndTemplateRun);
    return 1;
}

// Closes the plug-in's run and starts the way back to normal mode. The task is still open after
// this; it ends in EndCalibration when kMsgFinishGenerationGo arrives, or the tick in
// kCalibrationEnded gives up waiting.
int32_t CQ2TemplateFlow::EndTemplateRun()
{
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    FallBackToNormalMode();
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    return 1;
}

// --- The end of a run and the abort --------------------------------------------------

int32_t CQ2TemplateFlow::EnterRecoverCorrection()
{
    // One stamp serves both end states. Relaxed order is enough, as the value is a time on its own
    // and no other data is published with it.
    m_recoverTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

// The fallback for a restore whose end never comes. Normally kMsgFinishGenerationGo leaves
// kCalibrationEnded first; until the limit is passed this returns 0 and the machine stays.
int32_t CQ2TemplateFlow::RecoverCorrectionTick()
{
    if (platform::TicksSince(m_recoverTick.load(std::memory_order_relaxed)) <= kRecoverLimitMs) return 0;
    if (CLog* log = Log()) log->alarm("CDetectorQ2::Recover correction setting failed.");
    m_madeTaskId.store(0);
    // A restore that ends later must not end another task as this run's.
    int32_t finish = ids::Cmd_FinishGenerationProcess;
    // Clears the command only if it is still the finish command. One stored in the meantime by
    // something else is left alone, since the exchange then fails and changes just the local
    // variable.
    Shared().currentCommand.compare_exchange_strong(finish, 0);
    // The task itself ends by the stale-task rule.
    RestoreState();
    return 1;
}

// The same limit as RecoverCorrectionTick, but for an aborted run. As EndCalibration has not run,
// this does its part as well: it reports the abort as cancelled, clears the transaction and
// restores the state.
int32_t CQ2TemplateFlow::AbortedRecoverTick()
{
    if (platform::TicksSince(m_recoverTick.load(std::memory_order_relaxed)) <= kRecoverLimitMs) return 0;
    if (CLog* log = Log()) log->alarm("CDetectorQ2::Recover correction setting failed.");
    int32_t finish = ids::Cmd_FinishGenerationProcess;
    Shared().currentCommand.compare_exchange_strong(finish, 0);
    // Cleared along with the report, so that a restore message arriving late does not make
    // EndCalibration report the same abort again.
    m_calibAbortInProgress.store(false);
    ReportAbortCancelled();
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    RestoreState();
    return 1;
}

// Stops the plug-in and falls back to normal mode from whatever state the machine is in. The
// cancellation is not reported yet: that waits for the restore's end, or for the limit in
// kCalibrationAborted.
int32_t CQ2TemplateFlow::AbortCalibration()
{
    if (CLog* log = Log()) log->info("CDetectorQ2::AbortCalibration");
    // Set before the fallback, because the message at the restore's end leads to EndCalibration,
    // which reads this flag to tell an abort from a normal finish.
    m_calibAbortInProgress.store(true);
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    FallBackToNormalMode();
    return 1;
}

void CQ2TemplateFlow::ReportAbortCancelled()
{
    // Without a running task the tracker cancels the transaction's init
    // command and clears the abort-pending flag.
    CancelTask();
}

// The regular end of a finished and of an aborted run, reached by kMsgFinishGenerationGo. An abort
// is reported as cancelled. Otherwise ReportMadeOffsetTask gets the first chance to report, and
// the current task succeeds only if that returns false. The exchange also clears the abort flag,
// so the next run starts without it.
int32_t CQ2TemplateFlow::EndCalibration()
{
    if (m_calibAbortInProgress.exchange(false))
        ReportAbortCancelled();
    else if (!ReportMadeOffsetTask())
        SucceedTask();
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    RestoreState();
    return 1;
}

// --- Synchronous operations of a run ------------------------------------------------

int32_t CQ2TemplateFlow::SelectGainCurImage(int32_t image, int32_t param)
{
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return fpd::kNotInitialized;
    const int32_t r = calibration->GainSelectCurrent(image, param);
    if (CLog* log = Log()) log->debug("CDetectorQ2::SelectGainCurImage:%d, errorCode:%d", image, r);
    // Any negative plug-in result becomes the one general error, while zero and positive values
    // pass through: -5 turns into kCaliGeneralError, 3 stays 3. The original value is found in the
    // debug line above.
    return r < 0 ? fpd::kCaliGeneralError : r;
}

int32_t CQ2TemplateFlow::SelectDefectCurImage(int32_t image)
{
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return fpd::kNotInitialized;
    const int32_t r = calibration->DefectSelectCurrent(image, 0);
    if (CLog* log = Log()) log->debug("CDetectorQ2::SelectDefectCurImage:%d, errorCode:%d", image, r);
    // The same mapping as for gain: the caller sees one error for all negative results, and the
    // log keeps the plug-in's own code.
    return r < 0 ? fpd::kCaliGeneralError : r;
}

// Lists the flow's waits under the names they are known by, the offset run's waits as well as the
// two of the make flow. The capture waits are entered as sequences of steps, the others as single
// steps. A wait added to the flow needs its entry here to appear in the list.
std::span<const drv::WaitEntry<CQ2TemplateFlow>> CQ2TemplateFlow::Waits::All()
{
    // Static because the returned span merely points at the array; a plain local would be gone
    // when the function returns.
    static const drv::WaitEntry<CQ2TemplateFlow> kAll[] = {
        drv::StepsOf("WaitOffsetCapture", kOffsetCapture),
        drv::StepsOf("WaitCycleDarkCapture", kCycleDarkCapture),
        drv::StepOf("WaitDarkCaptureAck", kDarkCaptureAck),
        drv::StepOf("WaitFpdReadyForDark", kFpdReadyForDark),
        drv::StepOf("WaitEnterTemplateMakeFlow", kEnterTemplateMakeFlow),
        drv::StepOf("WaitQuitTemplateMakeFlow", kQuitTemplateMakeFlow),
    };
    return kAll;
}

} // namespace q2
