// corvo::CDetectorQ2's acquisition tasks: the start of Cmd_StartAcq by
// trigger mode, the clear with its exposure window, the single, clear, Acq2,
// pre-exposure and continuous acquisitions up to the acquiring state, the
// stop, the hardware post-offset of the pause cycle and the end of a long
// panel-busy wait. The machine's thread. The panel's answers are taken only
// through GetAck and the step checks: an answer that is late, repeated,
// refused or cut ends its step with its code or at its limit.
#include <algorithm>
#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoModeKinds.h"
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

bool CDetectorQ2::WaitThreeSteps(uint8_t cmd)
{
    q2::Q2StepCheck check = CheckStep(1, cmd, kStepMs, false);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) return TakeFirstAnswer(check);
    if (check.outcome == q2::Q2StepOutcome::kWaiting) return false;
    check = CheckStep(2, cmd, kStepMs, false);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        ResponseRing().Pop();
        CheckHeldFramesLater();
        return false;
    }
    if (check.outcome == q2::Q2StepOutcome::kWaiting) return false;
    // The last answer stays for the acquiring state.
    check = CheckStep(3, cmd, static_cast<uint32_t>(std::max(m_shared.ackTimeout.load(), 0)));
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) return true;
    if (check.outcome != q2::Q2StepOutcome::kTimedOut) return false;
    return AbandonWait(kCodeNoResponse);
}

void CDetectorQ2::EndWait() { Steps().done.store(true, std::memory_order_relaxed); }

bool CDetectorQ2::AbandonWait(int32_t code)
{
    EndWait();
    FailRunningCommand(code);
    Post(corvomsg::kMsgAcquisitionAbandoned);
    return false;
}

bool CDetectorQ2::TakeFirstAnswer(const q2::Q2StepCheck& check)
{
    ResponseRing().Pop();
    if (check.result != 0) AbandonWait(static_cast<int32_t>(check.result));
    return false;
}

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

bool CDetectorQ2::WaitClearPrep()
{
    q2::Q2StepCheck check = CheckStep(1, q2::Q2CMD_PREP, kStepMs, false);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) return TakeFirstAnswer(check);
    if (check.outcome == q2::Q2StepOutcome::kWaiting) return false;
    check = CheckStep(2, q2::Q2CMD_PREP, kStepMs);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        ResponseRing().Pop();
        if (ReadAttrInt(ids::Attr_UROM_TriggerMode) == static_cast<int32_t>(kTriggerSoft)) {
            Post(corvomsg::kMsgClearFinished);
        } else {
            CheckHeldFramesLater();
        }
        return true;
    }
    if (check.outcome != q2::Q2StepOutcome::kTimedOut) return false;
    return AbandonWait(kCodeNoResponse);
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

bool CDetectorQ2::WaitCloseExpWindow()
{
    const q2::Q2StepCheck check = CheckStep(1, q2::Q2CMD_EXPOSURE_WINDOW_CLOSE, kStepMs);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        if (check.result != 0 && m_shared.currentCommand.load() > 0)
            FailRunningCommand(static_cast<int32_t>(check.result));
        else
            PostWithData(corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(m_shared.currentCommand.load()), 0);
        GoReady();
        return true;
    }
    if (check.outcome != q2::Q2StepOutcome::kTimedOut) return false;
    FailRunningCommand(kCodeNoResponse);
    RestoreDetectorState();
    return true;
}

// --- Single, clear, Acq2 and pre-exposure acquisitions -------------------------------

bool CDetectorQ2::StartForceSingleAcq()
{
    m_shared.noImageTimeout.store(kImageWaitMs);
    q2::CQ2Request_SingleAcq single;
    return StartRequest(single, kSingleAckMs);
}

bool CDetectorQ2::WaitForceSingleAcq()
{
    const q2::Q2StepCheck check = CheckStep(1, m_link.LastRequestCmd(),
                                            static_cast<uint32_t>(std::max(m_shared.ackTimeout.load(), 0)));
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        // The answer stays for the acquiring state.
        if (check.result == 0) return true;
        EndWait();
        Post(corvomsg::kMsgAcquisitionAbandoned);
        FailRunningCommand(static_cast<int32_t>(check.result));
        return false;
    }
    if (check.outcome != q2::Q2StepOutcome::kTimedOut) return false;
    EndWait();
    Post(corvomsg::kMsgAcquisitionAbandoned);
    FailRunningCommand(kCodeNoResponse);
    return false;
}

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

bool CDetectorQ2::WaitForceContinuousAcq()
{
    const q2::Q2StepCheck check = CheckStep(1, q2::Q2CMD_SEQUENCE, kSequenceStartMs);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        if (check.result == 0) return true;
        EndWait();
        Post(corvomsg::kMsgStepFailed);
        InstallPlainMode(true);
        FailRunningCommand(static_cast<int32_t>(check.result));
        GoReady();
        return false;
    }
    if (check.outcome != q2::Q2StepOutcome::kTimedOut) return false;
    EndWait();
    Post(corvomsg::kMsgStepFailed);
    InstallPlainMode(true);
    FailRunningCommand(kCodeNoResponse);
    RestoreDetectorState();
    return false;
}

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

bool CDetectorQ2::WaitHardwarePost()
{
    q2::Q2StepCheck check = CheckStep(1, q2::Q2CMD_HW_POST, kStepMs, false);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        if (check.result != 0) return AbandonWait(static_cast<int32_t>(check.result));
        ResponseRing().Pop();
        return false;
    }
    if (check.outcome == q2::Q2StepOutcome::kWaiting) return false;
    check = CheckStep(2, q2::Q2CMD_HW_POST, kStepMs);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        ResponseRing().Pop();
        return true;
    }
    if (check.outcome != q2::Q2StepOutcome::kTimedOut) return false;
    return AbandonWait(kCodeNoResponse);
}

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

} // namespace corvo
