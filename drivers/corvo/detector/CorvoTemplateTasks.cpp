// corvo::CDetectorQ2's software calibration template tasks: the offset
// generation with the panel's dark captures (and its Acq2 cycle), the entries
// of the gain, defect and lag generations, the way back into them after a
// capture, and the end and abort of a calibration task. The machine's thread;
// the calibration plug-in is called there too.
//
// Every generation ends by going back to normal acquisition: leaving the
// generation mode switches the panel's correction back to the option saved
// when the mode was entered, and the end of that switch (transaction 3015)
// posts the message that ends the task. The waits and sleeps that hold the
// machine's thread end as soon as the machine is asked to stop.
#include <algorithm>
#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace corvotemplate {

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
constexpr int32_t kCodePrecondition = 21;
constexpr int32_t kFreesyncSubFlowFfnr = 2;
constexpr int32_t kAckStepQuitCycle = 2;

} // namespace corvotemplate

using namespace corvotemplate;
using namespace corvotask;
namespace qw = q2::q2wait;

/// The steps the template actions share.
struct CDetectorQ2::TemplateSteps {
    /// While a switch of the panel's correction runs, looks again every
    /// 10 ms for at most 30 s; a switch still running then does not stop the
    /// caller. False only when the machine stops.
    static bool WaitCorrectionSwitch(CDetectorQ2& d)
    {
        const uint32_t start = platform::GetTickCount();
        while (d.m_shared.hwCorrectionSwitching.load(std::memory_order_relaxed) != 0 &&
               platform::TicksSince(start) < kSwitchWaitMs) {
            if (!d.PauseOnMachine(kSwitchPollMs)) return false;
        }
        return !d.MachineStopping();
    }

    /// The generation mode gives way to normal acquisition; its leave
    /// switches the correction back, and that switch's end ends the task.
    static void BackToNormalAcquisition(CDetectorQ2& d)
    {
        d.m_shared.correctionTransaction.store(ids::Cmd_FinishGenerationProcess, std::memory_order_relaxed);
        d.InstallPlainMode();
    }

    /// A capture start's first step: an abort asked for while no step could
    /// stop finishes the plug-in's generation and aborts the task (true).
    static bool AbortRequested(CDetectorQ2& d)
    {
        if (!d.m_shared.abortPending.exchange(false, std::memory_order_relaxed)) return false;
        if (IFpdCalibration* calibration = d.Calibration()) calibration->FinishGenerationProcess();
        d.Post(corvomsg::kMsgAbortCalibration);
        return true;
    }

    static void Fail(CDetectorQ2& d, int32_t command, int32_t code)
    {
        d.PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(command), static_cast<uint32_t>(code));
    }

    /// An offset step failed with `code`: the offset states end (83), the
    /// mode goes back to normal acquisition, the task fails.
    static void OffsetFails(CDetectorQ2& d, int32_t code)
    {
        d.Post(corvomsg::kMsgStepFailed);
        BackToNormalAcquisition(d);
        Fail(d, ids::Cmd_OffsetGeneration, code);
    }

    /// An offset capture request, sent; not sent: the offset task fails
    /// with 22.
    static bool SendCapture(CDetectorQ2& d, q2::CQ2Request& request)
    {
        if (d.SendCmd(request)) return true;
        OffsetFails(d, kCodeTaskTimeout);
        return false;
    }

    /// The plug-in's preparation of the offset generation: an error ends the
    /// offset states and fails the task with its code.
    static void PrepareOffset(CDetectorQ2& d)
    {
        IFpdCalibration* calibration = d.Calibration();
        const int32_t r = calibration != nullptr ? calibration->PrepareOffsetGeneration() : fpd::kNotInitialized;
        if (r == fpd::kOk) return;
        d.Post(corvomsg::kMsgStepFailed);
        if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::Prepare Offset templete Generation failed, error code %d", r);
        Fail(d, ids::Cmd_OffsetGeneration, r);
    }

    /// The entry of a gain or defect generation: after the switch, the
    /// precondition, the plug-in's start afresh and its init; success and
    /// Busy (true), or the failure of `command` with the mode back to normal
    /// acquisition.
    static bool EnterGeneration(CDetectorQ2& d, int32_t command, bool preconditionMet, int32_t (IFpdCalibration::*init)())
    {
        if (!preconditionMet) return RefuseEntry(d, command, kCodePrecondition);
        IFpdCalibration* calibration = d.Calibration();
        if (calibration == nullptr) return RefuseEntry(d, command, fpd::kNotInitialized);
        calibration->AbortCalibration();
        const int32_t r = (calibration->*init)();
        if (r != fpd::kOk) return RefuseEntry(d, command, r);
        d.PostWithData(corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(command), 0);
        d.GoBusy();
        return true;
    }

    static bool RefuseEntry(CDetectorQ2& d, int32_t command, int32_t code)
    {
        BackToNormalAcquisition(d);
        Fail(d, command, code);
        d.RestoreDetectorState();
        return false;
    }

    static int32_t SubFlow(CDetectorQ2& d) { return d.ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow); }
    static int32_t Option(CDetectorQ2& d) { return d.ReadAttrInt(ids::Attr_CurrentCorrectOption); }
};

// --- Offset generation --------------------------------------------------------------

bool CDetectorQ2::StartOffsetGeneration()
{
    if (!TemplateSteps::WaitCorrectionSwitch(*this)) return false;
    if (TemplateSteps::Option(*this) != 0) return TemplateSteps::RefuseEntry(*this, ids::Cmd_OffsetGeneration, kCodePrecondition);
    if (TemplateSteps::SubFlow(*this) == kFreesyncSubFlowFfnr) Post(corvomsg::kMsgPrepareOffsetAtOnce);
    return true;
}

bool CDetectorQ2::GenerateOffsetTemplate()
{
    if (TemplateSteps::AbortRequested(*this)) return false;
    m_shared.ackTimeout.store(kOffsetAnswerMs);
    ResetAckState();
    q2::CQ2Request_PrepSingleTime request(static_cast<uint16_t>(kFirstDarkMs));
    if (!TemplateSteps::SendCapture(*this, request)) return false;
    m_shared.darkRequestValue.store(kFirstDarkMs);
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Generate offset template");
    return true;
}

bool CDetectorQ2::PrepareOffsetGeneration()
{
    if (!PauseOnMachine(kPrepareSleepMs)) return false;
    TemplateSteps::PrepareOffset(*this);
    return true;
}

// The three answers of an offset capture request to the command given: the
// first dropped (an error ends the wait and fails the offset task with its
// code), the second dropped, the third left in the ring for the acquiring
// state (1). Without the last answer the task fails with 22: the
// prep-single-time capture clears the running command after posting 83,
// the cycle's Acq2 capture posts 83 first and leaves it. Silence on the
// first two hands over to the next step's check in the same tick.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kOffsetAnswers[3] = {
    {"WaitOffsetPrep first", 1, qw::AnswerGiven(), qw::Exactly(static_cast<int32_t>(kOffsetAnswerMs)),
     {{qw::Next()}, 0},
     {{qw::DropFirst(), qw::Done(), qw::FailWith(&CDetectorQ2::FailOffsetStep, q2::kQ2AnswerCode)}, 0},
     {{qw::DropFirst()}, 0}},
    {"WaitOffsetPrep second", 2, qw::AnswerGiven(), qw::Exactly(static_cast<int32_t>(kOffsetAnswerMs)),
     {{qw::Next()}, 0},
     {{qw::DropFirst()}, 0},
     {{qw::DropFirst()}, 0}},
    {"WaitOffsetPrep last", 3, qw::AnswerGiven(), qw::ExactlyWait(),
     {{kWaitAckLine, qw::Done(), qw::Call(&CDetectorQ2::BackToNormalAcquisition),
       qw::FailWith(&CDetectorQ2::FailOffsetTask, kCodeTaskTimeout), qw::Call(&CDetectorQ2::ForgetCurrentCommand),
       qw::Post(corvomsg::kMsgStepFailed)},
      0},
     {{}, 1},
     {{}, 1}}};

const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kOffsetCycleAnswers[3] = {
    kOffsetAnswers[0],
    kOffsetAnswers[1],
    {"WaitOffsetCycleAck last", 3, qw::AnswerGiven(), qw::ExactlyWait(),
     {{kWaitAckLine, qw::Done(), qw::Post(corvomsg::kMsgStepFailed), qw::Call(&CDetectorQ2::BackToNormalAcquisition),
       qw::FailWith(&CDetectorQ2::FailOffsetTask, kCodeTaskTimeout)},
      0},
     {{}, 1},
     {{}, 1}}};

bool CDetectorQ2::WaitOffsetPrep()
{
    return m_stepWaits.Run(*this, StepWaitTable::kOffsetAnswers, q2::Q2CMD_PREP_SINGLE_TIME).result != 0;
}

void CDetectorQ2::FailOffsetStep(int32_t code) { TemplateSteps::OffsetFails(*this, code); }

void CDetectorQ2::FailOffsetTask(int32_t code) { TemplateSteps::Fail(*this, ids::Cmd_OffsetGeneration, code); }

void CDetectorQ2::BackToNormalAcquisition() { TemplateSteps::BackToNormalAcquisition(*this); }

bool CDetectorQ2::StartOffsetCapture()
{
    if (TemplateSteps::AbortRequested(*this)) return false;
    ResetAckState();
    const int32_t value = m_shared.darkRequestValue.load();
    m_shared.ackTimeout.store(value + kCaptureExtraMs);
    q2::CQ2Request_PrepSingleTime request(static_cast<uint16_t>(value));
    return TemplateSteps::SendCapture(*this, request);
}

bool CDetectorQ2::StartPreOffsetCapture()
{
    if (TemplateSteps::AbortRequested(*this)) return false;
    ResetAckState();
    m_shared.ackTimeout.store(kOffsetAnswerMs);
    if (TemplateSteps::SubFlow(*this) == kFreesyncSubFlowFfnr) {
        q2::CQ2Request_PrepSingleTime request(static_cast<uint16_t>(kFirstDarkMs));
        return TemplateSteps::SendCapture(*this, request);
    }
    q2::CQ2Request_PreOffsetTempCap request;
    return TemplateSteps::SendCapture(*this, request);
}

// The pre-offset capture's answer to the last request, within the
// exchange's wait: taken, it stays for the acquiring state and the steps
// start afresh (1); a refusal ends the wait and fails the offset task with
// its code; silence fails it with 22, no command runs, 83.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitPreOffsetCapture{
    "WaitPreOffsetCapture", 1, qw::AnswerToLastRequest(), qw::ExactlyWait(),
    {{kWaitAckLine, qw::Done(), qw::Call(&CDetectorQ2::BackToNormalAcquisition),
      qw::FailWith(&CDetectorQ2::FailOffsetTask, kCodeTaskTimeout), qw::Call(&CDetectorQ2::ForgetCurrentCommand),
      qw::Post(corvomsg::kMsgStepFailed)},
     0},
    {{qw::Done(), qw::FailWith(&CDetectorQ2::FailOffsetStep, q2::kQ2AnswerCode)}, 0},
    {{qw::Restart(), qw::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", q2::Q2LogArgs::kCmd)},
     1}};

bool CDetectorQ2::WaitPreOffsetCapture()
{
    return m_stepWaits.Run(*this, StepWaitTable::kWaitPreOffsetCapture).result != 0;
}

bool CDetectorQ2::CreateOffsetFile()
{
    IFpdCalibration* calibration = Calibration();
    const int32_t r = calibration != nullptr ? calibration->OffsetGeneration() : fpd::kNotInitialized;
    Steps().Restart();
    CLog* log = Log.Get();
    if (r == fpd::kOk) {
        if (log != nullptr) log->debug("CDetectorQ2::create offset file.");
        WriteAttrInt(ids::Attr_OffsetValidityState, 1);
    } else {
        // A template the plug-in could not write is not valid, and the task
        // does not succeed.
        if (log != nullptr) log->alarm("CDetectorQ2::create offset file failed, error code %d", r);
        TemplateSteps::Fail(*this, ids::Cmd_OffsetGeneration, r);
    }
    if (calibration != nullptr) calibration->AbortCalibration();
    PauseOnMachine(static_cast<uint32_t>(std::max(m_shared.cycleLimit.load(), 0)));
    m_shared.currentCommand.store(r == fpd::kOk ? ids::Cmd_OffsetGeneration : 0, std::memory_order_relaxed);
    TemplateSteps::BackToNormalAcquisition(*this);
    return true;
}

bool CDetectorQ2::OffsetTaskFailed()
{
    Steps().Restart();
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::create offset task failed.");
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    TemplateSteps::BackToNormalAcquisition(*this);
    RestoreDetectorState();
    return true;
}

// --- The offset cycle of the Acq2 mode ---------------------------------------------------

bool CDetectorQ2::PrepareOffsetCycle()
{
    if (!TemplateSteps::WaitCorrectionSwitch(*this)) return false;
    if (TemplateSteps::Option(*this) != 0) return TemplateSteps::RefuseEntry(*this, ids::Cmd_OffsetGeneration, kCodePrecondition);
    TemplateSteps::PrepareOffset(*this);
    return true;
}

bool CDetectorQ2::StartOffsetCycleCapture()
{
    if (TemplateSteps::AbortRequested(*this)) return false;
    m_link.Responses().Clear();
    // The switch-on's answer is not looked at: the capture goes on.
    int32_t ignored = 0;
    if (SwitchSelfCaptureOn(ignored) == SelfCaptureOn::kStopped) return false;
    ResetAckState();
    const int32_t d = AcquisitionDelay(true);
    m_shared.acqFrameInfo.store(d);
    m_shared.ackTimeout.store(d + kCycleExtraMs);
    q2::CQ2Request_AcqAcq request(static_cast<uint16_t>(d));
    return TemplateSteps::SendCapture(*this, request);
}

bool CDetectorQ2::WaitOffsetCycleAck()
{
    return m_stepWaits.Run(*this, StepWaitTable::kOffsetCycleAnswers, q2::Q2CMD_ACQ2).result != 0;
}

bool CDetectorQ2::OffsetCycleWait()
{
    const auto limit = static_cast<uint32_t>(std::max(m_shared.cycleLimit.load(), 0));
    if (platform::TicksSince(m_shared.cycleStartTick.load()) > limit) {
        Post(corvomsg::kMsgOffsetCycleNextImage);
        return false;
    }
    if (IsAcq2Mode(true) && m_shared.acqAckStep.load() == kAckStepQuitCycle) {
        m_shared.acqAckStep.store(0);
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Quit cycle time.");
        Post(corvomsg::kMsgOffsetCycleNextImage);
    }
    return false;
}

// --- Gain, defect and lag generations ------------------------------------------------------

bool CDetectorQ2::EnterGenerateGain()
{
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Enter GenerateGain ");
    if (!TemplateSteps::WaitCorrectionSwitch(*this)) return false;
    // One offset correction and nothing else.
    const bool met = IsAcq2Mode(true) || IsOneOf(TemplateSteps::Option(*this),
                                                 {ids::Enm_CorrectOp_HW_PreOffset, ids::Enm_CorrectOp_HW_PostOffset,
                                                  ids::Enm_CorrectOp_SW_PreOffset, ids::Enm_CorrectOp_SW_PostOffset});
    return TemplateSteps::EnterGeneration(*this, ids::Cmd_GainInit, met, &IFpdCalibration::GainInit);
}

bool CDetectorQ2::EnterGenerateDefect()
{
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Enter Generate Defect");
    if (!TemplateSteps::WaitCorrectionSwitch(*this)) return false;
    const bool met = IsAcq2Mode(true) || TemplateSteps::Option(*this) == ids::Enm_CorrectOp_SW_PostOffset;
    return TemplateSteps::EnterGeneration(*this, ids::Cmd_DefectInit, met, &IFpdCalibration::DefectInit);
}

bool CDetectorQ2::EnterGenerateLag()
{
    constexpr int32_t kLagOption =
        ids::Enm_CorrectOp_SW_PostOffset | ids::Enm_CorrectOp_SW_Gain | ids::Enm_CorrectOp_SW_Defect;
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Enter Generate Lag");
    if (!TemplateSteps::WaitCorrectionSwitch(*this)) return false;
    if (TemplateSteps::Option(*this) != kLagOption)
        return TemplateSteps::RefuseEntry(*this, ids::Cmd_LagInit, kCodePrecondition);
    if (IFpdCalibration* calibration = Calibration()) {
        calibration->AbortCalibration();
        calibration->LagInit();
    }
    PostWithData(corvomsg::kMsgTaskSucceeded, ids::Cmd_LagInit, 0);
    GoBusy();
    return true;
}

bool CDetectorQ2::FlushImageRing()
{
    Image held;
    if (m_imageRing.CopyFirst([](const Image&) { return true; }, held)) {
        if (!PushImage(held)) {
            m_shared.droppedFrames.fetch_add(1, std::memory_order_relaxed);
            if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Image buffer is full");
        }
        m_imageRing.Clear();
    }
    return true;
}

bool CDetectorQ2::OnEnterTemplateState()
{
    if (m_shared.commandChannelBreakDeferred.exchange(false, std::memory_order_relaxed))
        OnCommandChannelState(false, 0);
    TemplateSteps::AbortRequested(*this);
    return true;
}

bool CDetectorQ2::FinishTemplateGeneration()
{
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    TemplateSteps::BackToNormalAcquisition(*this);
    return true;
}

// --- End and abort of a calibration task ----------------------------------------------------

bool CDetectorQ2::AbortCalibration()
{
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::AbortCalibration");
    m_calibrationAborted = true;
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    TemplateSteps::BackToNormalAcquisition(*this);
    return true;
}

bool CDetectorQ2::CalibrationFinished()
{
    if (m_calibrationAborted) {
        m_calibrationAborted = false;
        const int32_t aborted = m_shared.abortCommand.exchange(0, std::memory_order_relaxed);
        PostWithData(corvomsg::kMsgTaskCanceled, static_cast<uint32_t>(aborted), 0);
    } else {
        const int32_t command = m_shared.currentCommand.load(std::memory_order_relaxed);
        if (command == ids::Cmd_FinishGenerationProcess || command == ids::Cmd_OffsetGeneration)
            PostWithData(corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(command), 0);
    }
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    RestoreDetectorState();
    return true;
}

} // namespace corvo
