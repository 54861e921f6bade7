// The template flow's actions and step waits (CorvoTemplateFlow.h).
#include "drivers/corvo/flows/templates/CorvoTemplateFlow.h"

#include <algorithm>
#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/flows/acquisition/CorvoAcquisitionFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace templates_flow {

/// The wait for a running switch of the panel's correction.
constexpr uint32_t kSwitchWaitMs = 30000;
constexpr uint32_t kSwitchPollMs = 10;
/// The pause before the plug-in prepares an offset generation.
constexpr uint32_t kPrepareSleepMs = 3000;
/// The first capture's preparation time, and the limit of each early answer.
constexpr int32_t kFirstDarkMs = 1000;
constexpr uint32_t kOffsetAnswerMs = 3000;
constexpr int32_t kCaptureExtraMs = 3000;
constexpr int32_t kCycleExtraMs = 6000;

} // namespace templates_flow

// --- The steps the template actions share ---------------------------------------------

bool CCorvoTemplateFlow::WaitCorrectionSwitch()
{
    const uint32_t start = platform::GetTickCount();
    while (Shared().hwCorrectionSwitching.load(std::memory_order_relaxed) != 0 &&
           platform::TicksSince(start) < templates_flow::kSwitchWaitMs) {
        if (!PauseOnMachine(templates_flow::kSwitchPollMs)) return false;
    }
    return !d.MachineStopping();
}

void CCorvoTemplateFlow::BackToNormalAcquisition()
{
    m_offsetWatch.Stop();
    Shared().correctionTransaction.store(ids::Cmd_FinishGenerationProcess, std::memory_order_relaxed);
    d.InstallPlainMode();
}

bool CCorvoTemplateFlow::AbortRequested()
{
    if (!Shared().abortPending.exchange(false)) return false;
    if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
    Post(corvomsg::kMsgAbortCalibration);
    return true;
}

bool CCorvoTemplateFlow::OffsetRunCut()
{
    // The disconnect's own action ends the run; an abort message posted now
    // would come after it and move the disconnected machine.
    if (Shared().disconnectPending.load()) return true;
    return AbortRequested();
}

bool CCorvoTemplateFlow::PauseInOffsetRun(uint32_t ms, bool abortEnds)
{
    const uint32_t start = platform::GetTickCount();
    for (;;) {
        const uint32_t passed = platform::TicksSince(start);
        if (passed >= ms) return true;
        if (Shared().disconnectPending.load() || (abortEnds && Shared().abortPending.load())) return true;
        if (!PauseOnMachine(std::min(templates_flow::kSwitchPollMs, ms - passed))) return false;
    }
}

void CCorvoTemplateFlow::OpenOffsetRun()
{
    m_offsetTurn.store(OffsetRunTurn::kOpen);
    Shared().abortPending.store(false);
}

bool CCorvoTemplateFlow::ClaimOffsetFinish()
{
    // A run cut before its template's step writes nothing. An abort asked
    // for after the look at its flag has taken the turn and left its flag
    // set: it is taken here all the same.
    if (OffsetRunCut()) return false;
    OffsetRunTurn open = OffsetRunTurn::kOpen;
    if (m_offsetTurn.compare_exchange_strong(open, OffsetRunTurn::kTemplateTaken)) return true;
    AbortRequested();
    return false;
}

bool CCorvoTemplateFlow::AskOffsetAbort()
{
    // The flag is up before the turn is taken: the template's step, which
    // takes its turn after it looked at the flag, finds it set whenever it
    // loses the turn.
    Shared().abortCommand.store(ids::Cmd_OffsetGeneration);
    Shared().abortPending.store(true);
    OffsetRunTurn turn = OffsetRunTurn::kOpen;
    if (m_offsetTurn.compare_exchange_strong(turn, OffsetRunTurn::kAbortAsked) || turn == OffsetRunTurn::kAbortAsked)
        return true;
    // The template is being written: the run finishes as it would have.
    Shared().abortPending.store(false);
    return false;
}

void CCorvoTemplateFlow::FailCommand(int32_t command, int32_t code)
{
    FailTask(command, code);
}

void CCorvoTemplateFlow::FailOffsetStep(int32_t code)
{
    Post(corvomsg::kMsgStepFailed);
    BackToNormalAcquisition();
    FailCommand(ids::Cmd_OffsetGeneration, code);
}

void CCorvoTemplateFlow::FailOffsetTask(int32_t code) { FailCommand(ids::Cmd_OffsetGeneration, code); }

bool CCorvoTemplateFlow::SendCapture(q2::CQ2Request& request)
{
    m_offsetWatch.CaptureSent();
    if (SendCmd(request)) return true;
    FailOffsetStep(fpd::kTaskTimeout);
    return false;
}

void CCorvoTemplateFlow::PrepareOffset()
{
    IFpdCalibration* calibration = Calibration();
    const int32_t r = calibration != nullptr ? calibration->PrepareOffsetGeneration() : fpd::kNotInitialized;
    if (r == fpd::kOk) {
        m_offsetWatch.PlugInPrepared();
        return;
    }
    Post(corvomsg::kMsgStepFailed);
    if (CLog* log = Log()) log->info("CDetectorQ2::Prepare Offset templete Generation failed, error code %d", r);
    FailCommand(ids::Cmd_OffsetGeneration, r);
}

bool CCorvoTemplateFlow::EnterGeneration(int32_t command, bool preconditionMet, int32_t (IFpdCalibration::*init)())
{
    if (!preconditionMet) return RefuseEntry(command, fpd::kPreconditionFailed);
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return RefuseEntry(command, fpd::kNotInitialized);
    calibration->AbortCalibration();
    const int32_t r = (calibration->*init)();
    if (r != fpd::kOk) return RefuseEntry(command, r);
    SucceedTask(command);
    MarkBusy();
    return true;
}

bool CCorvoTemplateFlow::RefuseEntry(int32_t command, int32_t code)
{
    BackToNormalAcquisition();
    FailCommand(command, code);
    RestoreState();
    return false;
}

int32_t CCorvoTemplateFlow::SubFlow() const { return ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow); }

int32_t CCorvoTemplateFlow::Option() const { return ReadAttrInt(ids::Attr_CurrentCorrectOption); }

// --- Offset generation --------------------------------------------------------------

int32_t CCorvoTemplateFlow::StartOffsetGeneration()
{
    m_offsetWatch.Stop();
    if (!WaitCorrectionSwitch()) return 0;
    if (Option() != 0) return RefuseEntry(ids::Cmd_OffsetGeneration, fpd::kPreconditionFailed);
    if (SubFlow() == ids::Enm_FreesyncSubFlow_FFNR) Post(corvomsg::kMsgPrepareOffsetAtOnce);
    return 1;
}

int32_t CCorvoTemplateFlow::GenerateOffsetTemplate()
{
    if (OffsetRunCut()) return 0;
    Shared().ackTimeout.store(templates_flow::kOffsetAnswerMs);
    ResetAckState();
    q2::CQ2Request_PrepSingleTime request(static_cast<uint16_t>(templates_flow::kFirstDarkMs));
    if (!SendCapture(request)) return 0;
    Shared().darkRequestValue.store(templates_flow::kFirstDarkMs);
    if (CLog* log = Log()) log->info("CDetectorQ2::Generate offset template");
    return 1;
}

int32_t CCorvoTemplateFlow::PrepareOffsetGeneration()
{
    if (!PauseInOffsetRun(templates_flow::kPrepareSleepMs, true) || OffsetRunCut()) return 0;
    PrepareOffset();
    return 1;
}

// The three answers of an offset capture request to the command given: the
// first dropped (an error ends the wait and fails the offset task with its
// code), the second dropped, the third left in the ring for the acquiring
// state (1). Without the last answer the task fails with 22: the
// prep-single-time capture clears the running command after posting kMsgStepFailed,
// the cycle's Acq2 capture posts kMsgStepFailed first and leaves it. Silence on the
// first two hands over to the next step's check in the same tick.
const CCorvoTemplateFlow::Waits::Wait CCorvoTemplateFlow::Waits::kOffsetAnswers[3] = {
    {.name = "WaitOffsetPrep first", .step = 1, .answer = stepwait::AnswerGiven(),
     .limit = stepwait::Exactly(static_cast<int32_t>(templates_flow::kOffsetAnswerMs)),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::DropFirst(), stepwait::Done(), stepwait::FailWith(&CCorvoTemplateFlow::FailOffsetStep, drv::kAnswerCode)},
               .result = 0},
     .success = {.ops = {stepwait::DropFirst()}, .result = 0}},
    {.name = "WaitOffsetPrep second", .step = 2, .answer = stepwait::AnswerGiven(),
     .limit = stepwait::Exactly(static_cast<int32_t>(templates_flow::kOffsetAnswerMs)),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::DropFirst()}, .result = 0},
     .success = {.ops = {stepwait::DropFirst()}, .result = 0}},
    {.name = "WaitOffsetPrep last", .step = 3, .answer = stepwait::AnswerGiven(), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Done(), stepwait::Call(&CCorvoTemplateFlow::BackToNormalAcquisition),
                         stepwait::FailWith(&CCorvoTemplateFlow::FailOffsetTask, fpd::kTaskTimeout), stepwait::Call<CCorvoTemplateFlow>(&CCorvoTemplateFlow::ForgetCurrentCommand),
                         stepwait::Post(corvomsg::kMsgStepFailed)},
                 .result = 0},
     .error = {.result = 1},
     .success = {.result = 1}}};

const CCorvoTemplateFlow::Waits::Wait CCorvoTemplateFlow::Waits::kOffsetCycleAnswers[3] = {
    kOffsetAnswers[0],
    kOffsetAnswers[1],
    {.name = "WaitOffsetCycleAck last", .step = 3, .answer = stepwait::AnswerGiven(), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Done(), stepwait::Post(corvomsg::kMsgStepFailed), stepwait::Call(&CCorvoTemplateFlow::BackToNormalAcquisition),
                         stepwait::FailWith(&CCorvoTemplateFlow::FailOffsetTask, fpd::kTaskTimeout)},
                 .result = 0},
     .error = {.result = 1},
     .success = {.result = 1}}};

int32_t CCorvoTemplateFlow::WaitOffsetPrep()
{
    const bool answered = StepWaits().Run(*this, Waits::kOffsetAnswers, q2::Q2CMD_PREP_SINGLE_TIME).result != 0;
    if (answered) m_offsetWatch.CaptureAnswered();
    return answered;
}

int32_t CCorvoTemplateFlow::StartOffsetCapture()
{
    if (OffsetRunCut()) return 0;
    ResetAckState();
    const int32_t value = Shared().darkRequestValue.load();
    Shared().ackTimeout.store(value + templates_flow::kCaptureExtraMs);
    q2::CQ2Request_PrepSingleTime request(static_cast<uint16_t>(value));
    return SendCapture(request);
}

int32_t CCorvoTemplateFlow::StartPreOffsetCapture()
{
    if (OffsetRunCut()) return 0;
    ResetAckState();
    Shared().ackTimeout.store(templates_flow::kOffsetAnswerMs);
    if (SubFlow() == ids::Enm_FreesyncSubFlow_FFNR) {
        q2::CQ2Request_PrepSingleTime request(static_cast<uint16_t>(templates_flow::kFirstDarkMs));
        return SendCapture(request);
    }
    q2::CQ2Request_PreOffsetTempCap request;
    return SendCapture(request);
}

// The pre-offset capture's answer to the last request, within the
// exchange's wait: taken, it stays for the acquiring state and the steps
// start afresh (1); a refusal ends the wait and fails the offset task with
// its code; silence fails it with 22, no command runs, kMsgStepFailed.
const CCorvoTemplateFlow::Waits::Wait CCorvoTemplateFlow::Waits::kWaitPreOffsetCapture{
    .name = "WaitPreOffsetCapture", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Done(), stepwait::Call(&CCorvoTemplateFlow::BackToNormalAcquisition),
                        stepwait::FailWith(&CCorvoTemplateFlow::FailOffsetTask, fpd::kTaskTimeout), stepwait::Call<CCorvoTemplateFlow>(&CCorvoTemplateFlow::ForgetCurrentCommand),
                        stepwait::Post(corvomsg::kMsgStepFailed)},
                .result = 0},
    .error = {.ops = {stepwait::Done(), stepwait::FailWith(&CCorvoTemplateFlow::FailOffsetStep, drv::kAnswerCode)}, .result = 0},
    .success = {.ops = {stepwait::Restart(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd)},
                .result = 1}};

int32_t CCorvoTemplateFlow::WaitPreOffsetCapture()
{
    const bool answered = StepWaits().Run(*this, Waits::kWaitPreOffsetCapture).result != 0;
    if (answered) m_offsetWatch.CaptureAnswered();
    return answered;
}

int32_t CCorvoTemplateFlow::CreateOffsetFile()
{
    if (!ClaimOffsetFinish()) return 0;
    IFpdCalibration* calibration = Calibration();
    const int32_t r = calibration != nullptr ? calibration->OffsetGeneration() : fpd::kNotInitialized;
    Steps().Restart();
    CLog* log = Log();
    if (r == fpd::kOk) {
        if (log != nullptr) log->debug("CDetectorQ2::create offset file.");
        WriteAttrInt(ids::Attr_OffsetValidityState, 1);
    } else {
        // A template the plug-in could not write is not valid, and the task
        // does not succeed.
        if (log != nullptr) log->alarm("CDetectorQ2::create offset file failed, error code %d", r);
        FailCommand(ids::Cmd_OffsetGeneration, r);
    }
    if (calibration != nullptr) calibration->AbortCalibration();
    // A disconnect need not wait for the panel's cycle: it reports the run
    // as it finished (EndCalibrationOnDisconnect).
    PauseInOffsetRun(static_cast<uint32_t>(std::max(Shared().cycleLimit.load(), 0)), false);
    Shared().currentCommand.store(r == fpd::kOk ? ids::Cmd_OffsetGeneration : 0, std::memory_order_relaxed);
    BackToNormalAcquisition();
    return 1;
}

int32_t CCorvoTemplateFlow::OffsetTaskFailed()
{
    Steps().Restart();
    if (CLog* log = Log()) log->debug("CDetectorQ2::create offset task failed.");
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    BackToNormalAcquisition();
    RestoreState();
    return 1;
}

int32_t CCorvoTemplateFlow::WatchOffsetRun()
{
    if (d.Modes().CurrentId() != corvomode::kOffsetTemplate) return 0;
    const drv::OffsetRunAwaits awaited = m_offsetWatch.Awaited();
    if (awaited == drv::OffsetRunAwaits::kNothing) return 0;
    const drv::OffsetRunAwaits ranOut = m_offsetWatch.RanOut();
    // A disconnect on its way ends the run itself.
    if (Shared().disconnectPending.load()) return 0;
    // Nothing of the run is under way on the panel while the plug-in is
    // awaited: an abort need not wait for its next capture.
    if (Shared().abortPending.load(std::memory_order_relaxed) &&
        (awaited == drv::OffsetRunAwaits::kPlugIn || ranOut != drv::OffsetRunAwaits::kNothing)) {
        m_offsetWatch.Stop();
        AbortRequested();
        return 0;
    }
    if (ranOut == drv::OffsetRunAwaits::kNothing) return 0;
    m_offsetWatch.Stop();
    drv::LogOffsetRunStalled(Log(), "CDetectorQ2::", ranOut);
    // As a capture's last answer that does not come: no command is left for
    // the end of the switch back to report.
    BackToNormalAcquisition();
    FailOffsetTask(fpd::kTaskTimeout);
    ForgetCurrentCommand();
    Post(corvomsg::kMsgStepFailed);
    return 0;
}

void CCorvoTemplateFlow::EndCalibrationOnDisconnect()
{
    if (d.Modes().CurrentId() != corvomode::kOffsetTemplate) {
        // The task's end waits only for the switch back, which the
        // disconnect cuts: the end is reported here, and the switch's end,
        // should it still come, finds no transaction to go on with.
        const bool switchingBack = Shared().correctionTransaction.load(std::memory_order_relaxed) ==
                                   ids::Cmd_FinishGenerationProcess;
        if (m_calibrationAborted) {
            m_calibrationAborted = false;
            const int32_t aborted = Shared().abortCommand.exchange(0, std::memory_order_relaxed);
            if (aborted != 0) CancelTask(aborted);
        } else if (switchingBack &&
                   Shared().currentCommand.load(std::memory_order_relaxed) == ids::Cmd_OffsetGeneration) {
            // Its template is written: the run finished before the disconnect.
            SucceedTask(ids::Cmd_OffsetGeneration);
        }
        if (switchingBack) Shared().correctionTransaction.store(0, std::memory_order_relaxed);
        return;
    }
    if (CLog* log = Log()) log->info("CDetectorQ2::Generate offset template task canceled by the disconnect");
    m_offsetWatch.Stop();
    Shared().abortPending.store(false, std::memory_order_relaxed);
    Shared().abortCommand.store(0, std::memory_order_relaxed);
    m_calibrationAborted = false;
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    CancelTask(ids::Cmd_OffsetGeneration);
    // The switch back ends with no transaction to go on with: the machine
    // stays where the disconnect takes it.
    Shared().correctionTransaction.store(0, std::memory_order_relaxed);
    d.InstallPlainMode();
}

// --- The offset cycle of the Acq2 mode ---------------------------------------------------

int32_t CCorvoTemplateFlow::PrepareOffsetCycle()
{
    m_offsetWatch.Stop();
    if (!WaitCorrectionSwitch()) return 0;
    if (Option() != 0) return RefuseEntry(ids::Cmd_OffsetGeneration, fpd::kPreconditionFailed);
    PrepareOffset();
    return 1;
}

int32_t CCorvoTemplateFlow::StartOffsetCycleCapture()
{
    if (OffsetRunCut()) return 0;
    Link().Responses().Clear();
    // The switch-on's answer is not looked at: the capture goes on.
    int32_t ignored = 0;
    if (d.Flows().Acquisition().SwitchSelfCaptureOn(ignored) == CCorvoAcquisitionFlow::SelfCaptureOn::kStopped) return 0;
    ResetAckState();
    const int32_t delay = d.Flows().Acquisition().AcquisitionDelay(true);
    Shared().acqFrameInfo.store(delay);
    Shared().ackTimeout.store(delay + templates_flow::kCycleExtraMs);
    q2::CQ2Request_AcqAcq request(static_cast<uint16_t>(delay));
    return SendCapture(request);
}

int32_t CCorvoTemplateFlow::WaitOffsetCycleAck()
{
    const bool answered = StepWaits().Run(*this, Waits::kOffsetCycleAnswers, q2::Q2CMD_ACQ2).result != 0;
    if (answered) m_offsetWatch.CaptureAnswered();
    return answered;
}

int32_t CCorvoTemplateFlow::OffsetCycleWait()
{
    const auto limit = static_cast<uint32_t>(std::max(Shared().cycleLimit.load(), 0));
    if (platform::TicksSince(Shared().cycleStartTick.load()) > limit) {
        Post(corvomsg::kMsgOffsetCycleNextImage);
        return 0;
    }
    if (IsAcq2Mode(true) && Shared().acqAckStep.load() == kAcqAckEnded) {
        Shared().acqAckStep.store(kAcqAckNone);
        if (CLog* log = Log()) log->debug("CDetectorQ2::Quit cycle time.");
        Post(corvomsg::kMsgOffsetCycleNextImage);
    }
    return 0;
}

// --- Gain, defect and lag generations ------------------------------------------------------

int32_t CCorvoTemplateFlow::EnterGenerateGain()
{
    if (CLog* log = Log()) log->info("CDetectorQ2::Enter GenerateGain ");
    if (!WaitCorrectionSwitch()) return 0;
    // One offset correction and nothing else.
    const bool met = IsAcq2Mode(true) || IsOneOf(Option(),
                                                 {ids::Enm_CorrectOp_HW_PreOffset, ids::Enm_CorrectOp_HW_PostOffset,
                                                  ids::Enm_CorrectOp_SW_PreOffset, ids::Enm_CorrectOp_SW_PostOffset});
    return EnterGeneration(ids::Cmd_GainInit, met, &IFpdCalibration::GainInit);
}

int32_t CCorvoTemplateFlow::EnterGenerateDefect()
{
    if (CLog* log = Log()) log->info("CDetectorQ2::Enter Generate Defect");
    if (!WaitCorrectionSwitch()) return 0;
    const bool met = IsAcq2Mode(true) || Option() == ids::Enm_CorrectOp_SW_PostOffset;
    return EnterGeneration(ids::Cmd_DefectInit, met, &IFpdCalibration::DefectInit);
}

int32_t CCorvoTemplateFlow::EnterGenerateLag()
{
    constexpr int32_t kLagOption =
        ids::Enm_CorrectOp_SW_PostOffset | ids::Enm_CorrectOp_SW_Gain | ids::Enm_CorrectOp_SW_Defect;
    if (CLog* log = Log()) log->info("CDetectorQ2::Enter Generate Lag");
    if (!WaitCorrectionSwitch()) return 0;
    if (Option() != kLagOption)
        return RefuseEntry(ids::Cmd_LagInit, fpd::kPreconditionFailed);
    if (IFpdCalibration* calibration = Calibration()) {
        calibration->AbortCalibration();
        calibration->LagInit();
    }
    SucceedTask(ids::Cmd_LagInit);
    MarkBusy();
    return 1;
}

int32_t CCorvoTemplateFlow::FlushImageRing()
{
    CDetectorQ2::Image held;
    if (d.ImageRing().CopyFirst([](const CDetectorQ2::Image&) { return 1; }, held)) {
        if (!d.PushImage(held)) {
            Shared().droppedFrames.fetch_add(1, std::memory_order_relaxed);
            if (CLog* log = Log()) log->debug("CDetectorQ2::Image buffer is full");
        }
        d.ImageRing().Clear();
    }
    return 1;
}

int32_t CCorvoTemplateFlow::OnEnterTemplateState()
{
    if (Shared().commandChannelBreakDeferred.exchange(false, std::memory_order_relaxed))
        d.OnCommandChannelState(false, 0);
    AbortRequested();
    return 1;
}

int32_t CCorvoTemplateFlow::FinishTemplateGeneration()
{
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    BackToNormalAcquisition();
    return 1;
}

// --- End and abort of a calibration task ----------------------------------------------------

int32_t CCorvoTemplateFlow::AbortCalibration()
{
    if (CLog* log = Log()) log->info("CDetectorQ2::AbortCalibration");
    m_calibrationAborted = true;
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    BackToNormalAcquisition();
    return 1;
}

int32_t CCorvoTemplateFlow::CalibrationFinished()
{
    if (m_calibrationAborted) {
        m_calibrationAborted = false;
        const int32_t aborted = Shared().abortCommand.exchange(0, std::memory_order_relaxed);
        CancelTask(aborted);
    } else {
        const int32_t command = Shared().currentCommand.load(std::memory_order_relaxed);
        if (command == ids::Cmd_FinishGenerationProcess || command == ids::Cmd_OffsetGeneration)
            SucceedTask(command);
    }
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    // A switch back that ends after the link went: the detector stays
    // disconnected and Unknown, ready for the next connect.
    if (MachineState() == static_cast<int32_t>(corvostate::kDisconnected)) return 0;
    RestoreState();
    return 1;
}

} // namespace corvo
