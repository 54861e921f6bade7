// corvo::CDetectorQ2's acquisition tasks: the start of Cmd_StartAcq by
// trigger mode, the clear with its exposure window, the single, clear, Acq2,
// pre-exposure and continuous acquisitions up to the acquiring state, the
// stop, the hardware post-offset of the pause cycle and the end of a long
// panel-busy wait. The machine's thread. The panel's answers are taken only
// through GetAck and the step waits: an answer that is late, repeated,
// refused or cut ends its step with its code or at its limit.
#include <algorithm>
#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoModeKinds.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/modes/CorvoModes.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace corvoacquire {

constexpr int32_t kImageWaitMs = 30000;
constexpr int32_t kClearAckMs = 6000;
constexpr int32_t kSingleAckMs = 6000;
constexpr int32_t kSequenceAckMs = 6000;
constexpr uint32_t kStepMs = 3000;
constexpr uint32_t kSequenceStartMs = 10000;
constexpr int32_t kClearAcqExtraMs = 3000;
constexpr int32_t kAcq2ExtraMs = 6000;
constexpr int32_t kHardwarePostExtraMs = 3000;
constexpr uint32_t kSelfCapturePollMs = 5999;
constexpr uint32_t kSelfCapturePollEveryMs = 10;
constexpr int32_t kSequenceStopMs = 6000;
constexpr int32_t kSequenceIntervalExtraMs = 3000;
constexpr uint32_t kBusyLimitMs = 90000;
constexpr uint32_t kLongBusyLimitMs = 270000;
/// 0xA500 would read as a notice's first word; the panel takes one ms less.
constexpr int32_t kDelayLooksLikeNotice = 42240;
constexpr int32_t kCodeNotImplemented = 7;
constexpr uint32_t kTriggerInner = 1;
constexpr uint32_t kTriggerSoft = 2;
constexpr uint32_t kTriggerFreeSync = 5;
constexpr int32_t kSoftwarePostOffset = 0x20000;

/// The exposure delay as the panel takes it.
int32_t PanelDelay(int32_t d)
{
    if (d == kDelayLooksLikeNotice) return kDelayLooksLikeNotice - 1;
    return d <= 0 ? 1 : d;
}

} // namespace corvoacquire

using namespace corvoacquire;
using namespace corvotask;
namespace qw = q2::q2wait;

// --- Shared pieces -------------------------------------------------------------

void CDetectorQ2::InstallPlainMode(bool normalOnly)
{
    const bool freeSync =
        !normalOnly && ReadAttrInt(ids::Attr_UROM_TriggerMode) == static_cast<int32_t>(kTriggerFreeSync);
    m_modes.Install(MakeAcquireMode(*this, freeSync ? corvomode::kFreeSync : corvomode::kNormal));
}

int32_t CDetectorQ2::AcquisitionDelay(bool exposureWindowOnLongProducts)
{
    const bool window = exposureWindowOnLongProducts &&
                        InFamily(CorvoFamily::kExposureWindowDelay, ReadAttrInt(ids::Attr_UROM_ProductNo));
    const int32_t d =
        window ? ReadAttrInt(ids::Attr_UROM_ExpWindowTime) : ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
    return PanelDelay(d);
}

bool CDetectorQ2::SendArmed(q2::CQ2Request& request)
{
    if (SendCmd(request)) return true;
    FailRunningCommand(kCodeTaskTimeout);
    RestoreDetectorState();
    return false;
}

// The three answers of an acquisition request to the command given: the
// first dropped (an error ends the wait, fails the task with its code and
// breaks the acquisition), the second dropped (a plain acquisition checks
// for held frames at the next connection), the third left in the ring for
// the acquiring state (1). Silence on the first two hands over to the next
// step in the same tick; on the last it breaks the acquisition with 24.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kThreeAnswers[3] = {
    {"WaitThreeSteps first", 1, qw::AnswerGiven(), qw::Exactly(static_cast<int32_t>(kStepMs)),
     {{qw::Next()}, 0},
     {{qw::DropFirst(), qw::Done(), qw::FailWithAnswer(), qw::Post(corvomsg::kMsgAcquisitionAbandoned)}, 0},
     {{qw::DropFirst()}, 0}},
    {"WaitThreeSteps second", 2, qw::AnswerGiven(), qw::Exactly(static_cast<int32_t>(kStepMs)),
     {{qw::Next()}, 0},
     {{qw::DropFirst(), qw::Call(&CDetectorQ2::CheckHeldFramesLater)}, 0},
     {{qw::DropFirst(), qw::Call(&CDetectorQ2::CheckHeldFramesLater)}, 0}},
    {"WaitThreeSteps last", 3, qw::AnswerGiven(), qw::ExactlyWait(),
     {{kWaitAckLine, qw::Done(), qw::Fail(kCodeNoResponse), qw::Post(corvomsg::kMsgAcquisitionAbandoned)}, 0},
     {{}, 1},
     {{}, 1}}};

bool CDetectorQ2::WaitThreeSteps(uint8_t cmd) { return m_stepWaits.Run(*this, StepWaitTable::kThreeAnswers, cmd).result != 0; }

void CDetectorQ2::EndWait() { Steps().done.store(true, std::memory_order_relaxed); }

void CDetectorQ2::CheckHeldFramesLater()
{
    const int32_t mode = m_modes.CurrentId();
    if (mode == corvomode::kNormal || mode == corvomode::kFreeSync)
        m_shared.orphanCheckPending.store(true, std::memory_order_relaxed);
}

// --- Cmd_StartAcq, Cmd_Clear, Cmd_StopAcq ------------------------------------------

bool CDetectorQ2::DispatchStartAcq()
{
    switch (static_cast<uint32_t>(ReadAttrInt(ids::Attr_UROM_TriggerMode))) {
    case kTriggerInner:
        Post(InFamily(CorvoFamily::kInnerTriggerAcq2, ReadAttrInt(ids::Attr_FROM_ProductNo)) ? corvomsg::kMsgAcq2
                                                                                          : corvomsg::kMsgClear);
        m_shared.noImageTimeout.store(ReadAttrInt(ids::Attr_UROM_ExpWindowTime) + kImageWaitMs);
        return true;
    case kTriggerSoft:
        Post(corvomsg::kMsgForceSingleAcq);
        m_shared.noImageTimeout.store(kImageWaitMs);
        return true;
    case kTriggerFreeSync:
        Post(corvomsg::kMsgClearAcq);
        m_shared.noImageTimeout.store(ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime) + kImageWaitMs);
        return true;
    default:
        FailRunningCommand(kCodeNotImplemented);
        return false;
    }
}

bool CDetectorQ2::StartClear()
{
    q2::CQ2Request_Prep prep;
    return StartRequest(prep, kClearAckMs);
}

bool CDetectorQ2::StopAcquire()
{
    if (m_modes.CurrentId() == corvomode::kSequence) {
        m_shared.stopRequested.store(true, std::memory_order_relaxed);
        return SendStop();
    }
    if (MachineState() == static_cast<int32_t>(corvostate::kClearedWaitingExposure)) {
        Post(corvomsg::kMsgCloseExposureWindow);
        return true;
    }
    // The stop itself is not reported: the task it stopped succeeds.
    SucceedRunningCommand();
    return true;
}

// --- The clear after its start -------------------------------------------------------

// The clear's two answers: the first as an acquisition's first; the
// second ends the wait (1): a software trigger's clear is finished, any
// other checks for held frames at the next connection.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitClearPrep[2] = {
    {"WaitClearPrep first", 1, qw::AnswerTo(q2::Q2CMD_PREP), qw::Exactly(static_cast<int32_t>(kStepMs)),
     {{qw::Next()}, 0},
     {{qw::DropFirst(), qw::Done(), qw::FailWithAnswer(), qw::Post(corvomsg::kMsgAcquisitionAbandoned)}, 0},
     {{qw::DropFirst()}, 0}},
    {"WaitClearPrep second", 2, qw::AnswerTo(q2::Q2CMD_PREP), qw::Exactly(static_cast<int32_t>(kStepMs)),
     {{kWaitAckLine, qw::Done(), qw::Fail(kCodeNoResponse), qw::Post(corvomsg::kMsgAcquisitionAbandoned)}, 0},
     {{qw::DropFirst(), qw::Call(&CDetectorQ2::ClearPrepared)}, 1},
     {{qw::DropFirst(), qw::Call(&CDetectorQ2::ClearPrepared)}, 1}}};

bool CDetectorQ2::WaitClearPrep() { return m_stepWaits.Run(*this, StepWaitTable::kWaitClearPrep).result != 0; }

void CDetectorQ2::ClearPrepared()
{
    if (ReadAttrInt(ids::Attr_UROM_TriggerMode) == static_cast<int32_t>(kTriggerSoft))
        Post(corvomsg::kMsgClearFinished);
    else
        CheckHeldFramesLater();
}

bool CDetectorQ2::ClearReady()
{
    int32_t result = 0;
    const bool found = GetAck(q2::Q2CMD_SINGLE, &result, false) || GetAck(q2::Q2CMD_PREP, &result, false);
    // An answer with an error stays and is looked at again.
    if (found && result == 0) m_link.Responses().Clear();
    return true;
}

bool CDetectorQ2::ClearFinished()
{
    if (ReadAttrInt(ids::Attr_UROM_TriggerMode) != static_cast<int32_t>(kTriggerSoft)) return true;
    SucceedRunningCommand();
    const int32_t mode = m_modes.CurrentId();
    if (mode == corvomode::kGainTemplate) {
        Post(corvomsg::kMsgBackToGain);
        return false;
    }
    if (corvomode::IsDefectGeneration(mode)) {
        Post(corvomsg::kMsgBackToDefect);
        return false;
    }
    GoReady();
    return true;
}

bool CDetectorQ2::CloseExpWindow()
{
    Steps().Restart();
    q2::CQ2RequestT<q2::Q2CMD_EXPOSURE_WINDOW_CLOSE> close;
    if (!SendCmd(close)) {
        FailRunningCommand(kCodeTaskTimeout);
        return false;
    }
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::CloseExpWindow.");
    return true;
}

// The exposure window's close: answered, the running command (if any)
// fails with a refusal's code, else the task the window held succeeds;
// Ready. Silence fails the task with 24 and resumes the state.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitCloseExpWindow{
    "WaitCloseExpWindow", 1, qw::AnswerTo(q2::Q2CMD_EXPOSURE_WINDOW_CLOSE), qw::Exactly(static_cast<int32_t>(kStepMs)),
    {{kWaitAckLine, qw::Fail(kCodeNoResponse), qw::Resume()}, 1},
    {{qw::FailWith(&CDetectorQ2::EndWindowRefused, q2::kQ2AnswerCode), qw::Call(&CDetectorQ2::GoReady)}, 1},
    {{qw::Call(&CDetectorQ2::PostCurrentSucceeded), qw::Call(&CDetectorQ2::GoReady)}, 1}};

bool CDetectorQ2::WaitCloseExpWindow() { return m_stepWaits.Run(*this, StepWaitTable::kWaitCloseExpWindow).result != 0; }

void CDetectorQ2::EndWindowRefused(int32_t code)
{
    if (m_shared.currentCommand.load() > 0)
        FailRunningCommand(code);
    else
        PostCurrentSucceeded();
}

void CDetectorQ2::PostCurrentSucceeded()
{
    PostWithData(corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(m_shared.currentCommand.load()), 0);
}

// --- Single, clear, Acq2 and pre-exposure acquisitions -------------------------------

bool CDetectorQ2::StartForceSingleAcq()
{
    m_shared.noImageTimeout.store(kImageWaitMs);
    q2::CQ2Request_SingleAcq single;
    return StartRequest(single, kSingleAckMs);
}

// The single acquisition's answer to the last request: taken, it stays
// for the acquiring state (1); a refusal or silence ends the wait and
// breaks the acquisition, the task failing with the code or 24.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitForceSingleAcq{
    "WaitForceSingleAcq", 1, qw::AnswerToLastRequest(), qw::ExactlyWait(),
    {{kWaitAckLine, qw::Done(), qw::Post(corvomsg::kMsgAcquisitionAbandoned), qw::Fail(kCodeNoResponse)}, 0},
    {{qw::Done(), qw::Post(corvomsg::kMsgAcquisitionAbandoned), qw::FailWithAnswer()}, 0},
    {{}, 1}};

bool CDetectorQ2::WaitForceSingleAcq() { return m_stepWaits.Run(*this, StepWaitTable::kWaitForceSingleAcq).result != 0; }

bool CDetectorQ2::StartClearAcq()
{
    UpdateDetectorState(ids::Enm_State_Busy, false);
    ResetAckState();
    const int32_t d = AcquisitionDelay(true);
    m_shared.acqFrameInfo.store(d);
    m_shared.ackTimeout.store(d + kClearAcqExtraMs);
    q2::CQ2Request_PrepSingleTime request(static_cast<uint16_t>(d));
    return SendArmed(request);
}

bool CDetectorQ2::WaitClearAcq() { return WaitThreeSteps(q2::Q2CMD_PREP_SINGLE_TIME); }

CDetectorQ2::SelfCaptureOn CDetectorQ2::SwitchSelfCaptureOn(int32_t& result)
{
    result = 0;
    if (!IsSelfCapProduct()) return SelfCaptureOn::kNotSelfCapture;
    q2::CQ2Request_SelfCaptureEnable enable(true);
    if (!SendCmd(enable)) return SelfCaptureOn::kNotSent;
    // The poll holds the machine's thread and ends at once when the machine
    // is asked to stop.
    const int32_t answered = PollAnswer(m_link.LastRequestCmd(), kSelfCapturePollMs, kSelfCapturePollEveryMs, result);
    if (answered < 0) return SelfCaptureOn::kStopped;
    return answered > 0 ? SelfCaptureOn::kAnswered : SelfCaptureOn::kSilent;
}

bool CDetectorQ2::ArmSelfCapture()
{
    int32_t result = 0;
    switch (SwitchSelfCaptureOn(result)) {
    case SelfCaptureOn::kNotSelfCapture:
    case SelfCaptureOn::kNotSent: return true;
    case SelfCaptureOn::kStopped: return false;
    case SelfCaptureOn::kAnswered:
        if (result != 0) {
            FailRunningCommand(result);
            RestoreDetectorState();
            return false;
        }
        break;
    case SelfCaptureOn::kSilent: break; // silence counts as success
    }
    return PauseOnMachine(static_cast<uint32_t>(std::max(ReadAttrInt(ids::Cfg_CleanupProcessTime), 0)));
}

bool CDetectorQ2::StartAcq2Like(bool preExposure)
{
    UpdateDetectorState(ids::Enm_State_Busy, false);
    m_link.Responses().Clear();
    if (!ArmSelfCapture()) return false;
    ResetAckState();
    const int32_t d = AcquisitionDelay(!preExposure);
    m_shared.acqFrameInfo.store(d);
    m_shared.ackTimeout.store(d + kAcq2ExtraMs);
    bool sent = false;
    if (preExposure) {
        q2::CQ2Request_Acq2PreExp request(static_cast<uint16_t>(d));
        sent = SendArmed(request);
    } else {
        q2::CQ2Request_AcqAcq request(static_cast<uint16_t>(d));
        sent = SendArmed(request);
    }
    if (sent) m_shared.acqAckStep.store(0);
    return sent;
}

bool CDetectorQ2::StartAcq2() { return StartAcq2Like(false); }
bool CDetectorQ2::WaitAcq2() { return WaitThreeSteps(q2::Q2CMD_ACQ2); }
bool CDetectorQ2::StartAecPreExp() { return StartAcq2Like(true); }
bool CDetectorQ2::WaitAecPreExp() { return WaitThreeSteps(q2::Q2CMD_ACQ2_PREEXP); }

// --- Continuous acquisition -----------------------------------------------------------

bool CDetectorQ2::StartForceContinuousAcq()
{
    if ((m_currentCorrectOption & kSoftwarePostOffset) != 0) {
        FailRunningCommand(kCodeTaskTimeout);
        return false;
    }
    UpdateDetectorState(ids::Enm_State_Busy, false);
    m_modes.Install(MakeAcquireMode(*this, corvomode::kSequence));
    ResetAckState();
    m_shared.ackTimeout.store(kSequenceAckMs);
    q2::CQ2Request_SeqAcq request(static_cast<uint16_t>(m_shared.sequenceFrameCount.load() & 0xFFFF));
    m_shared.sequenceEnded.store(false, std::memory_order_relaxed);
    m_shared.droppedAtAcquisitionStart.store(m_shared.droppedFrames.load(std::memory_order_relaxed),
                                          std::memory_order_relaxed);
    if (SendCmd(request)) {
        m_shared.stopRequested.store(false, std::memory_order_relaxed);
        return true;
    }
    InstallPlainMode(true);
    FailRunningCommand(kCodeTaskTimeout);
    RestoreDetectorState();
    return false;
}

// The sequence's answer: taken, the acquiring state follows (1); a refusal
// or silence ends the wait with 85, the plain acquisition back and the task
// failed with the code (Ready) or 24 (the state resumed).
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitForceContinuousAcq{
    "WaitForceContinuousAcq", 1, qw::AnswerTo(q2::Q2CMD_SEQUENCE), qw::Exactly(static_cast<int32_t>(kSequenceStartMs)),
    {{kWaitAckLine, qw::Done(), qw::Post(corvomsg::kMsgStepFailed), qw::Call(&CDetectorQ2::InstallNormalMode),
      qw::Fail(kCodeNoResponse), qw::Resume()},
     0},
    {{qw::Done(), qw::Post(corvomsg::kMsgStepFailed), qw::Call(&CDetectorQ2::InstallNormalMode), qw::FailWithAnswer(),
      qw::Call(&CDetectorQ2::GoReady)},
     0},
    {{}, 1}};

bool CDetectorQ2::WaitForceContinuousAcq()
{
    return m_stepWaits.Run(*this, StepWaitTable::kWaitForceContinuousAcq).result != 0;
}

void CDetectorQ2::InstallNormalMode() { InstallPlainMode(true); }

bool CDetectorQ2::SeqAcquiring()
{
    const int32_t limit = m_shared.stopRequested.load(std::memory_order_relaxed)
                              ? kSequenceStopMs
                              : std::max(ReadAttrInt(ids::Attr_UROM_SequenceIntervalTime) + kSequenceIntervalExtraMs,
                                         kImageWaitMs);
    const auto since = static_cast<int32_t>(platform::TicksSince(m_shared.lastImageTick.load()));
    if (!(since > limit)) return false;
    m_shared.stopRequested.store(false, std::memory_order_relaxed);
    if (CLog* log = Log.Get())
        log->debug("CDetectorQ2::SeqAcquiring wait image timeout:%d",
                   static_cast<int32_t>(platform::TicksSince(Steps().stepTick.load())));
    m_shared.sequenceEnded.store(true, std::memory_order_relaxed);
    Post(corvomsg::kMsgSequenceEnded);
    ResetAckState();
    RestoreDetectorState();
    return false;
}

// --- Pause cycle and panel busy -----------------------------------------------------------

bool CDetectorQ2::StartHardwarePost()
{
    const int32_t value = m_shared.darkRequestValue.load();
    m_shared.ackTimeout.store(value + kHardwarePostExtraMs);
    ResetAckState();
    CQ2Request_HardwarePost request(static_cast<uint16_t>(value));
    return SendCmd(request);
}

// The hardware post-offset's two answers: the first dropped (a refusal
// ends the wait, fails the task and breaks the acquisition, leaving the
// answer parked), the second dropped and the wait over (1).
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitHardwarePost[2] = {
    {"WaitHardwarePost first", 1, qw::AnswerTo(q2::Q2CMD_HW_POST), qw::Exactly(static_cast<int32_t>(kStepMs)),
     {{qw::Next()}, 0},
     {{qw::Done(), qw::FailWithAnswer(), qw::Post(corvomsg::kMsgAcquisitionAbandoned)}, 0},
     {{qw::DropFirst()}, 0}},
    {"WaitHardwarePost second", 2, qw::AnswerTo(q2::Q2CMD_HW_POST), qw::Exactly(static_cast<int32_t>(kStepMs)),
     {{kWaitAckLine, qw::Done(), qw::Fail(kCodeNoResponse), qw::Post(corvomsg::kMsgAcquisitionAbandoned)}, 0},
     {{qw::DropFirst()}, 1},
     {{qw::DropFirst()}, 1}}};

bool CDetectorQ2::WaitHardwarePost() { return m_stepWaits.Run(*this, StepWaitTable::kWaitHardwarePost).result != 0; }

bool CDetectorQ2::CheckBusyTimeout()
{
    const uint32_t limit =
        InFamily(CorvoFamily::kLongBusyPeriod, ReadAttrInt(ids::Attr_UROM_ProductNo)) ? kLongBusyLimitMs
                                                                                       : kBusyLimitMs;
    if (!(platform::TicksSince(m_shared.backgroundTick.load()) > limit)) return false;
    m_shared.panelBusy.store(false);
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::FPD Busy state Timeout.");
    Post(corvomsg::kMsgBusyEnded);
    int32_t background = ids::Cmd_HwGeneratePreOffsetTemplate;
    if (m_shared.backgroundCommand.compare_exchange_strong(background, 0))
        UpdateDetectorState(ids::Enm_State_Ready, false);
    return false;
}

int32_t CDetectorQ2::PollAnswer(uint8_t cmd, uint32_t limitMs, uint32_t everyMs, int32_t& result)
{
    const uint32_t start = platform::GetTickCount();
    for (;;) {
        if (GetAck(cmd, &result, true)) return 1;
        if (platform::TicksSince(start) >= limitMs) return 0;
        if (!m_waits.PausePolling(everyMs)) return -1;
    }
}

} // namespace corvo
