// The template flow's offset run and its dark captures (Q2TemplateFlow.h).
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

using namespace q2msg;

/// The prep time of the first dark capture and of a requested one, in ms.
constexpr uint16_t kDarkPrepMs = 1000;
/// The first two answers of a capture may each come this long after the last.
constexpr int32_t kCaptureAnswerWaitMs = 3000;
constexpr int32_t kCaptureWaitMs = 3000;
constexpr int32_t kAcq2ExtraWaitMs = 6000;
constexpr uint32_t kPrepareOffsetSleepMs = 3000;
constexpr uint32_t kDarkReadySleepMs = 500;
/// The wait for the panel's readiness for a dark frame of type 0.
constexpr int32_t kFpdReadyWaitMs = 1000;
constexpr uint32_t kAcq2SendSleepMs = 1000;
constexpr uint32_t kSelfCapturePollMs = 10;
constexpr uint32_t kSelfCaptureWaitMs = 6000;
/// The largest delay the panel takes; one more is sent as this.
constexpr int32_t kDelayLimit = 42240;
constexpr int32_t kFreeSyncSubFlowPreOffset = 1;
/// The steps of a template capture's answers: the first, and the last (the
/// exposure's end).
constexpr int32_t kFirstCaptureAnswer = 1;
constexpr int32_t kLastCaptureAnswer = 3;

bool IsCycleConfig(CDetectorQ2& d)
{
    const int32_t trigger = d.ReadAttrInt(ids::Attr_UROM_TriggerMode);
    return (trigger == ids::Enm_TriggerMode_Inner &&
            d.ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq) ||
           (trigger == ids::Enm_TriggerMode_FreeSync &&
            d.ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == ids::Enm_FreesyncSubFlow_FFNR);
}

} // namespace

uint32_t CQ2TemplateFlow::DarkCaptureTimeMs() { return m_darkCaptureMs.load(std::memory_order_relaxed); }

int32_t CQ2TemplateFlow::EnterGenerateOffset()
{
    ResetOffsetRun();
    NoteOffsetTask();
    if (!WaitOptionChange()) return 0;
    if (ReadAttrInt(ids::Attr_CurrentCorrectOption) == 0) {
        if (IsCycleConfig(d)) Post(kMsgOffsetPrepared);
        return 1;
    }
    FailTemplateRun(fpd::kPreconditionFailed);
    RestoreState();
    return 0;
}

int32_t CQ2TemplateFlow::GenerateOffsetTemplate()
{
    // An aborted run sends no capture, whose frame would outlive it.
    if (ConsumeCalibAbort()) return 0;
    // Also the run's start where the machine came without EnterGenerateOffset.
    NoteOffsetTask();
    StepWaits().WaitMs().store(kCaptureWaitMs, std::memory_order_relaxed);
    Link().ResetAckState();
    m_offsetWatch.CaptureSent();
    CQ2Request_PrepSingleTime request(kDarkPrepMs);
    if (Link().Send(request)) {
        m_darkCaptureMs.store(kDarkPrepMs, std::memory_order_relaxed);
        if (CLog* log = Log()) log->info("CDetectorQ2::Generate offset template");
        return 1;
    }
    Post(kMsgSequenceAckFailed);
    FailTemplateRun(fpd::kTaskTimeout);
    return 0;
}

namespace {

// The three answers of a template capture (PREP_SINGLE_TIME or ACQ2), each
// removed as it comes. A failure ends the run once: the later ticks of the
// state find the exchange done until the failure message has moved the
// machine on. A first or second answer that does not come hands over to
// the next one's check; only the first answer's error counts.
constexpr CQ2TemplateFlow::Waits::Wait CaptureAnswer(const char* name, int32_t step, uint8_t cmd,
                                                 void (CQ2TemplateFlow::*failRun)(int32_t))
{
    const drv::WaitLimit limit = step < kLastCaptureAnswer ? stepwait::Within(kCaptureAnswerWaitMs) : stepwait::WithinWait();
    const drv::StepEnd<CQ2TemplateFlow> silence =
        step < kLastCaptureAnswer ? drv::StepEnd<CQ2TemplateFlow>{.ops = {stepwait::Next()}, .result = 0}
                 : drv::StepEnd<CQ2TemplateFlow>{.ops = {kWaitAckLineToLimit, stepwait::Done(),
                                                         stepwait::Post(kMsgSequenceAckFailed),
                                                         stepwait::FailWith(failRun, fpd::kTaskTimeout)},
                                                 .result = 0};
    const drv::StepEnd<CQ2TemplateFlow> answered{.ops = {stepwait::Drop()}, .result = step == kLastCaptureAnswer ? 1 : 0};
    const drv::StepEnd<CQ2TemplateFlow> refused =
        step == kFirstCaptureAnswer ? drv::StepEnd<CQ2TemplateFlow>{.ops = {stepwait::Drop(), stepwait::Done(), stepwait::Post(kMsgSequenceAckFailed), stepwait::FailWith(failRun, drv::kAnswerCode)},
                                                  .result = 0}
                  : answered;
    return {.name = name, .step = step, .answer = stepwait::AnswerTo(cmd), .limit = limit, .silence = silence, .error = refused,
            .success = answered};
}

} // namespace

const CQ2TemplateFlow::Waits::Wait CQ2TemplateFlow::Waits::kOffsetCapture[3] = {
    CaptureAnswer("WaitOffsetCapture", 1, Q2CMD_PREP_SINGLE_TIME, &CQ2TemplateFlow::FailTemplateRun),
    CaptureAnswer("WaitOffsetCapture", 2, Q2CMD_PREP_SINGLE_TIME, &CQ2TemplateFlow::FailTemplateRun),
    CaptureAnswer("WaitOffsetCapture", 3, Q2CMD_PREP_SINGLE_TIME, &CQ2TemplateFlow::FailTemplateRun),
};
const CQ2TemplateFlow::Waits::Wait CQ2TemplateFlow::Waits::kCycleDarkCapture[3] = {
    CaptureAnswer("WaitCycleDarkCapture", 1, Q2CMD_ACQ2, &CQ2TemplateFlow::FailTemplateRun),
    CaptureAnswer("WaitCycleDarkCapture", 2, Q2CMD_ACQ2, &CQ2TemplateFlow::FailTemplateRun),
    CaptureAnswer("WaitCycleDarkCapture", 3, Q2CMD_ACQ2, &CQ2TemplateFlow::FailTemplateRun),
};

int32_t CQ2TemplateFlow::WaitOffsetCapture()
{
    if (TakeOffsetAbort()) return 0;
    const drv::StepRun run = StepWaits().Run(*this, Waits::kOffsetCapture);
    // The free-sync panel's busy answer ends the wait as the last answer does.
    if (run.step == kLastCaptureAnswer && run.check.outcome == drv::StepOutcome::kWaiting && d.IsFreeSyncBusy())
        return AfterCaptureWait(1);
    return AfterCaptureWait(run.result);
}

int32_t CQ2TemplateFlow::PrepareOffsetGeneration()
{
    // A run cut during the pause is not prepared: the abort is taken (a
    // disconnect ends the run with its own message).
    if (!PauseInOffsetRun(kPrepareOffsetSleepMs)) {
        TakeOffsetAbort();
        return 0;
    }
    PreparePlugInForOffsetRun();
    return 1;
}

void CQ2TemplateFlow::PreparePlugInForOffsetRun()
{
    IFpdCalibration* calibration = Calibration();
    const int32_t r = calibration != nullptr ? calibration->PrepareOffsetGeneration() : fpd::kOk;
    if (r != fpd::kOk) {
        Post(kMsgSequenceAckFailed);
        if (CLog* log = Log())
            log->info("CDetectorQ2::Prepare Offset templete Generation failed, error code %d", r);
        FailTask(r);
    } else {
        m_offsetWatch.PlugInPrepared();
    }
}

int32_t CQ2TemplateFlow::CaptureDarkImage()
{
    if (ConsumeCalibAbort()) return 0;
    Link().ResetAckState();
    StepWaits().WaitMs().store(kCaptureWaitMs, std::memory_order_relaxed);
    m_offsetWatch.CaptureSent();
    bool sent = false;
    if (ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == kFreeSyncSubFlowPreOffset) {
        CQ2Request_PreOffsetTempCap request;
        m_darkCaptureCmd.store(Q2CMD_PREOFFSET_TEMP_CAP, std::memory_order_relaxed);
        sent = Link().Send(request);
    } else {
        CQ2Request_PrepSingleTime request(kDarkPrepMs);
        m_darkCaptureCmd.store(Q2CMD_PREP_SINGLE_TIME, std::memory_order_relaxed);
        sent = Link().Send(request);
    }
    if (sent) return 1;
    Post(kMsgSequenceAckFailed);
    FailTemplateRun(fpd::kTaskTimeout);
    return 0;
}

const CQ2TemplateFlow::Waits::Wait CQ2TemplateFlow::Waits::kDarkCaptureAck{
    .name = "WaitDarkCaptureAck", .step = 1, .answer = stepwait::AnswerGiven(), .limit = stepwait::WithinWait(),
    .silence = {.ops = {kWaitAckLineToLimit, stepwait::Done(),
                        stepwait::FailWith(&CQ2TemplateFlow::FailTemplateRun, fpd::kTaskTimeout), stepwait::Post(kMsgSequenceAckFailed)},
                .result = 0},
    .error = {.ops = {stepwait::Done(), stepwait::Post(kMsgSequenceAckFailed), stepwait::FailWith(&CQ2TemplateFlow::FailTemplateRun, drv::kAnswerCode)},
              .result = 0},
    .success = {.ops = {stepwait::Restart(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd)},
                .result = 1},
};

int32_t CQ2TemplateFlow::WaitDarkCaptureAck()
{
    if (TakeOffsetAbort()) return 0;
    return AfterCaptureWait(
        StepWaits().Run(*this, Waits::kDarkCaptureAck, m_darkCaptureCmd.load(std::memory_order_relaxed)).result);
}

// Whatever the panel answers, it is ready; without an answer it is taken to
// be ready all the same.
const CQ2TemplateFlow::Waits::Wait CQ2TemplateFlow::Waits::kFpdReadyForDark{
    .name = "WaitFpdReadyForDark", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_ASYNC_CMD_FINISH), .limit = stepwait::WithinWait(),
    .silence = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait FPD prepare acquire dark image timeout."), stepwait::Post(kMsgDarkFrameReady)},
                .result = 1},
    .error = {.ops = {stepwait::Guard(&CQ2TemplateFlow::PauseBeforeDarkFrame), stepwait::Restart(),
                      stepwait::Write(LogLevel::Debug, "CDetectorQ2::FPD ready to request dark image."), stepwait::Post(kMsgDarkFrameReady)},
              .result = 1},
    .success = {.ops = {stepwait::Guard(&CQ2TemplateFlow::PauseBeforeDarkFrame), stepwait::Restart(),
                        stepwait::Write(LogLevel::Debug, "CDetectorQ2::FPD ready to request dark image."), stepwait::Post(kMsgDarkFrameReady)},
                .result = 1},
};

int32_t CQ2TemplateFlow::WaitFpdReadyForDark()
{
    if (TakeOffsetAbort()) return 0;
    return StepWaits().Run(*this, Waits::kFpdReadyForDark).result;
}

bool CQ2TemplateFlow::PauseBeforeDarkFrame() { return MachineWaits().ActionSleep(kDarkReadySleepMs); }

int32_t CQ2TemplateFlow::CaptureNextDarkImage()
{
    if (ConsumeCalibAbort()) return 0;
    Link().ResetAckState();
    const uint32_t darkMs = m_darkCaptureMs.load(std::memory_order_relaxed);
    StepWaits().WaitMs().store(static_cast<int32_t>(darkMs) + kCaptureWaitMs, std::memory_order_relaxed);
    m_offsetWatch.CaptureSent();
    CQ2Request_PrepSingleTime request(static_cast<uint16_t>(std::min<uint32_t>(darkMs, 0xFFFF)));
    if (Link().Send(request)) return 1;
    Post(kMsgSequenceAckFailed);
    FailTemplateRun(fpd::kTaskTimeout);
    return 0;
}

int32_t CQ2TemplateFlow::FinishOffsetGeneration()
{
    CLog* log = Log();
    IFpdCalibration* calibration = Calibration();
    {
        // A disconnect waits while the template is made, and then finds the
        // task ended (failed) or the template made.
        const boost::lock_guard<boost::mutex> making(m_lastStepMutex);
        // Aborted first: no template is made (a disconnect ends the run with
        // its own message).
        if (!ClaimOffsetLastStep()) return 0;
        const uint64_t task = m_offsetTaskId.load();
        ResetOffsetRun();
        const int32_t r = calibration != nullptr ? calibration->OffsetGeneration() : fpd::kOk;
        if (r != fpd::kOk) {
            // No template was made: the validity stays as it was.
            if (log != nullptr) log->alarm("CDetectorQ2::create offset file failed errorCode:%d!", r);
            if (calibration != nullptr) calibration->AbortCalibration();
            FailTemplateRun(r);
            return 1;
        }
        Steps().Restart();
        if (log != nullptr) log->debug("CDetectorQ2::create offset file.");
        WriteAttrInt(ids::Attr_OffsetValidityState, 1);
        m_madeTaskId.store(task);
    }
    if (calibration != nullptr) calibration->AbortCalibration();
    if (!MachineWaits().ActionSleep(static_cast<uint32_t>(std::max(0, Shared().settleDelayMs.load(std::memory_order_relaxed))))) return 0;
    FallBackToNormalMode();
    return 1;
}

int32_t CQ2TemplateFlow::CreateOffsetTaskFailed()
{
    ResetOffsetRun();
    Steps().Restart();
    if (CLog* log = Log()) log->debug("CDetectorQ2::create offset task failed.");
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    FallBackToNormalMode();
    RestoreState();
    return 1;
}

// --- The cycle acquisition's ACQ2 flow ---------------------------------------------

int32_t CQ2TemplateFlow::EnterGenerateOffsetCycle()
{
    ResetOffsetRun();
    NoteOffsetTask();
    if (!WaitOptionChange()) return 0;
    if (ReadAttrInt(ids::Attr_CurrentCorrectOption) == 0) {
        PreparePlugInForOffsetRun();
        return 1;
    }
    FailTemplateRun(fpd::kPreconditionFailed);
    RestoreState();
    return 0;
}

int32_t CQ2TemplateFlow::CaptureCycleDarkImage()
{
    if (ConsumeCalibAbort()) return 0;
    m_offsetWatch.CaptureSent();
    Link().Responses().Clear();
    if (InFamily(Q2Family::kSelfCaptureSwitch, ReadAttrInt(ids::Cfg_ProductNo))) {
        CQ2Request_SelfCaptureEnable enable(true);
        Link().Send(enable);
        const uint32_t start = platform::GetTickCount();
        while (platform::TicksSince(start) < kSelfCaptureWaitMs) {
            uint32_t result = 0;
            if (Link().Ack(Q2CMD_PROCESS_ON_OFF, result)) {
                if (result != 0) {
                    Post(kMsgSequenceAckFailed);
                    FailTemplateRun(static_cast<int32_t>(result));
                    return 1;
                }
                break;
            }
            if (!MachineWaits().ActionSleep(kSelfCapturePollMs)) return 0;
        }
    }
    Link().ResetAckState();
    int32_t delay = InFamily(Q2Family::kExposureDelayFromRom, ReadAttrInt(ids::Attr_UROM_ProductNo))
                        ? ReadAttrInt(ids::Attr_UROM_ExpWindowTime)
                        : ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
    if (delay == kDelayLimit) delay = kDelayLimit - 1;
    if (delay <= 0) delay = 1;
    delay = std::min(delay, 0xFFFF);
    m_acq2DelayMs.store(static_cast<uint32_t>(delay), std::memory_order_relaxed);
    StepWaits().WaitMs().store(delay + kAcq2ExtraWaitMs, std::memory_order_relaxed);
    if (!MachineWaits().ActionSleep(kAcq2SendSleepMs)) return 0;
    CQ2Request_AcqAcq request(static_cast<uint16_t>(delay));
    if (!Link().Send(request)) FailTemplateRun(fpd::kTaskTimeout);
    return 1;
}

int32_t CQ2TemplateFlow::WaitCycleDarkCapture()
{
    if (TakeOffsetAbort()) return 0;
    return AfterCaptureWait(StepWaits().Run(*this, Waits::kCycleDarkCapture).result);
}

int32_t CQ2TemplateFlow::WaitCycleDarkSlot()
{
    if (TakeOffsetAbort()) return 0;
    if (d.Capabilities().IsAcq2Mode(true) && Shared().acqAckStep.load(std::memory_order_relaxed) == kAcqAckEnded) {
        Shared().acqAckStep.store(kAcqAckNone, std::memory_order_relaxed);
        if (CLog* log = Log()) log->debug("CDetectorQ2::Quit cycle time.");
        Post(kMsgAcq2OffsetNext);
        return 0;
    }
    const int32_t settle = Shared().settleDelayMs.load(std::memory_order_relaxed);
    if (static_cast<int64_t>(platform::TicksSince(Shared().acqStoppedTick.load(std::memory_order_relaxed))) > settle)
        Post(kMsgAcq2OffsetNext);
    return 0;
}

// --- The offset run's waits on the plug-in and on its dark frames -------------------

void CQ2TemplateFlow::ResetOffsetRun()
{
    m_offsetWatch.Stop();
    m_heldRunMessages.clear();
    m_offsetTaskId.store(0);
}

void CQ2TemplateFlow::NoteOffsetTask()
{
    m_offsetTaskId.store(CurrentTask() == ids::Cmd_OffsetGeneration ? Tasks().CurrentTaskId() : 0);
}

int32_t CQ2TemplateFlow::AfterCaptureWait(int32_t result)
{
    if (result == 0) return 0;
    m_offsetWatch.CaptureAnswered();
    // Behind the move the row makes: the run goes on from the state the
    // answers lead to, as if they had come first.
    for (const FsmMessage& held : m_heldRunMessages) {
        if (held.size >= offsetof(FsmMessage, dataEx))
            PostWithData(held.message, held.Data(), held.DataEx());
        else
            Post(held.message);
    }
    m_heldRunMessages.clear();
    return result;
}

int32_t CQ2TemplateFlow::HoldUntilCaptureAnswered()
{
    const FsmMessage message = CurrentMessage();
    if (CLog* log = Log())
        log->debug("CDetectorQ2::Message %d of the offset run held until the capture's answers are in",
                   static_cast<int32_t>(message.message));
    m_heldRunMessages.push_back(message);
    return 0;
}

int32_t CQ2TemplateFlow::ArmFpdReadyWait()
{
    StepWaits().WaitMs().store(kFpdReadyWaitMs, std::memory_order_relaxed);
    Link().ResetAckState();
    return 1;
}

int32_t CQ2TemplateFlow::WatchOffsetRun()
{
    if (TakeOffsetAbort()) return 0;
    if (CurrentModeId() != kModeOffsetTemplate) return 0;
    const drv::OffsetRunAwaits awaited = m_offsetWatch.Awaited();
    if (awaited == drv::OffsetRunAwaits::kNothing) return 0;
    const drv::OffsetRunAwaits ranOut = m_offsetWatch.RanOut();
    if (ranOut == drv::OffsetRunAwaits::kNothing) return 0;
    m_offsetWatch.Stop();
    drv::LogOffsetRunStalled(Log(), "CDetectorQ2::", ranOut);
    Post(kMsgSequenceAckFailed);
    FailTemplateRun(fpd::kTaskTimeout);
    return 0;
}

int32_t CQ2TemplateFlow::RegisterDisconnect(const std::function<int32_t()>& registerDisconnect)
{
    const boost::lock_guard<boost::mutex> making(m_lastStepMutex);
    // An offset run whose template is made ends as made, before the
    // disconnect replaces its task: its succeeded end is reported now, once
    // (the tracker ignores a second report, and the task's replacement
    // finds it ended).
    if (const uint64_t made = m_madeTaskId.load(); made != 0) Tasks().TaskResultOf(made, kTaskSucceeded, fpd::kOk);
    return registerDisconnect();
}

bool CQ2TemplateFlow::ReportMadeOffsetTask()
{
    const uint64_t made = m_madeTaskId.exchange(0);
    if (made != 0) Tasks().TaskResultOf(made, kTaskSucceeded, fpd::kOk);
    return made != 0;
}

void CQ2TemplateFlow::EndOffsetRunOnDisconnect()
{
    if (m_madeTaskId.exchange(0) != 0) {
        // The run's template was made and its task has ended: nothing is
        // left for the restore's end to go on with.
        int32_t finish = ids::Cmd_FinishGenerationProcess;
        Shared().currentCommand.compare_exchange_strong(finish, 0);
    }
    if (CurrentModeId() != kModeOffsetTemplate) return;
    if (CLog* log = Log()) log->info("CDetectorQ2::Generate offset template task ended by the disconnect");
    ResetOffsetRun();
    Shared().calibAbortPending.store(false);
    m_calibAbortInProgress.store(false);
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    // No command is left for the restore's end to go on with: the machine
    // stays disconnected.
    Shared().currentCommand.store(0);
    d.Modes().Install(d.NewDefaultMode());
    m_offsetRun.End();
}

bool CQ2TemplateFlow::AskOffsetAbort()
{
    // The mode is looked at again here: the run may have ended since the
    // caller saw it.
    if (CurrentModeId() != kModeOffsetTemplate) return false;
    const drv::OffsetAbort answer = m_offsetRun.AskAbort([this] { Shared().calibAbortPending.store(true); });
    return answer == drv::OffsetAbort::kTaken || answer == drv::OffsetAbort::kTakenEarlier;
}

bool CQ2TemplateFlow::ClaimOffsetLastStep()
{
    // The tracker's lock is not taken under the course's.
    if (!OffsetTaskEnded() && m_offsetRun.ClaimLastStep([this] { return Shared().calibAbortPending.load(); }))
        return true;
    TakeOffsetAbort();
    return false;
}

bool CQ2TemplateFlow::OffsetTaskEnded()
{
    const uint64_t task = m_offsetTaskId.load();
    return task != 0 && !Tasks().Holds(task);
}

bool CQ2TemplateFlow::OffsetRunCut() { return Shared().calibAbortPending.load() || OffsetTaskEnded(); }

bool CQ2TemplateFlow::TakeOffsetAbort()
{
    if (CurrentModeId() != kModeOffsetTemplate || !Shared().calibAbortPending.load()) return false;
    // Unless the plug-in is awaited, the panel may still send the frame of
    // the capture under way: once the run's mode has gone it reaches no
    // client and no later acquisition.
    if (m_offsetWatch.Awaited() != drv::OffsetRunAwaits::kPlugIn) d.Flows().ImageChannel().CloseToStoppedFrames();
    m_offsetWatch.Stop();
    return ConsumeCalibAbort();
}

bool CQ2TemplateFlow::PauseInOffsetRun(uint32_t ms)
{
    return m_offsetRun.Pause(ms, [this] { return OffsetRunCut(); }) == drv::OffsetPauseEnd::kRanItsTime;
}

} // namespace q2
