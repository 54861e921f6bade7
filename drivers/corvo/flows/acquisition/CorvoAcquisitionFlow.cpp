// The acquisition flow's actions and step waits (CorvoAcquisitionFlow.h).
#include "drivers/corvo/flows/acquisition/CorvoAcquisitionFlow.h"

#include <algorithm>
#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/flows/imagechannel/CorvoImageChannelFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/modes/CorvoModes.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/shared/calibration/CorrectionsInFlight.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace acquisition_flow {

// Runs the panel's acquisitions as pairs of state machine actions. A start action sends the
// request and sets limits in Shared(); on later ticks its wait action runs a step-wait table over
// the panel's answers, where 1 lets the machine take the row's next state and 0 keeps it where it
// is. Most refusals and silences fail the task and post a message that leads out of the state. A
// continuous acquisition also keeps m_stopRequested, m_streamStopped and m_stopTick: StopAcquire
// sets them, SeqAcquiring, StopsHandOver and StopSettleLeftMs read them, and the next start clears
// both flags.
constexpr int32_t kImageWaitMs = 30000;
constexpr int32_t kClearAckMs = 6000;
constexpr int32_t kSingleAckMs = 6000;
constexpr int32_t kSequenceAckMs = 6000;
constexpr uint32_t kStepMs = 3000;
// Limit of the wait for the sequence's answer. WaitForceContinuousAcq uses it instead of the 6000
// ms that the start stores as ackTimeout.
constexpr uint32_t kSequenceStartMs = 10000;
constexpr int32_t kClearAcqExtraMs = 3000;
constexpr int32_t kAcq2ExtraMs = 6000;
constexpr int32_t kHardwarePostExtraMs = 3000;
constexpr uint32_t kSelfCapturePollMs = 5999;
constexpr uint32_t kSelfCapturePollEveryMs = 10;
// Once a stop was asked for, this much time without an image ends the sequence in SeqAcquiring.
constexpr int32_t kSequenceStopMs = 6000;
// Added to the sequence interval in SeqAcquiring. The sum counts only above kImageWaitMs, that is
// for intervals over 27000 ms.
constexpr int32_t kSequenceIntervalExtraMs = 3000;
constexpr uint32_t kBusyLimitMs = 90000;
constexpr uint32_t kLongBusyLimitMs = 270000;
/// 0xA500 would read as a push's first word; the panel takes one ms less.
constexpr int32_t kDelayLooksLikePush = 42240;
// A bit of Attr_CurrentCorrectOption; while it is set, StartForceContinuousAcq refuses to start.
constexpr int32_t kSoftwarePostOffset = 0x20000;

/// The exposure delay as the panel takes it.
int32_t PanelDelay(int32_t d)
{
    if (d == kDelayLooksLikePush) return kDelayLooksLikePush - 1;
    // Zero and negative delays go as 1, so a negative setting cannot turn into a large number when
    // the callers narrow the result to uint16_t.
    return d <= 0 ? 1 : d;
}

} // namespace acquisition_flow

// Both sources of the delay pass through PanelDelay, so callers get a value of at least 1 and can
// use the same number for the request and for their answer limit. The clear and Acq2 acquisitions
// pass true, the pre-exposure one false.
int32_t CCorvoAcquisitionFlow::AcquisitionDelay(bool exposureWindowOnLongProducts)
{
    const bool window = exposureWindowOnLongProducts &&
                        InFamily(CorvoFamily::kExposureWindowDelay, ReadAttrInt(ids::Attr_UROM_ProductNo));
    const int32_t delay =
        window ? ReadAttrInt(ids::Attr_UROM_ExpWindowTime) : ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
    return acquisition_flow::PanelDelay(delay);
}

// The false travels up through StartAcq2Like as the action's 0, so the machine does not enter the
// state that waits for answers to a request that never left.
bool CCorvoAcquisitionFlow::SendArmed(q2::CQ2Request& request)
{
    if (SendCmd(request)) return true;
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return false;
}

// The three answers of an acquisition request to the command given: the
// first dropped (an error ends the wait, fails the task with its code and
// breaks the acquisition), the second dropped (a plain acquisition checks
// for held frames at the next connection), the third left in the ring for
// the acquiring state (1). Silence on the first two hands over to the next
// step in the same tick; on the last it breaks the acquisition with 24.
const CCorvoAcquisitionFlow::Waits::Wait CCorvoAcquisitionFlow::Waits::kThreeAnswers[3] = {
    {.name = "WaitThreeSteps first", .step = 1, .answer = stepwait::AnswerGiven(),
     .limit = stepwait::Exactly(static_cast<int32_t>(acquisition_flow::kStepMs)),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::DropFirst(), stepwait::Done(), stepwait::FailWithAnswer(), stepwait::Post(corvomsg::kMsgAcquisitionAbandoned)},
               .result = 0},
     .success = {.ops = {stepwait::DropFirst()}, .result = 0}},
    {.name = "WaitThreeSteps second", .step = 2, .answer = stepwait::AnswerGiven(),
     .limit = stepwait::Exactly(static_cast<int32_t>(acquisition_flow::kStepMs)),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::DropFirst(), stepwait::Call(&CCorvoAcquisitionFlow::CheckHeldFramesLater)}, .result = 0},
     .success = {.ops = {stepwait::DropFirst(), stepwait::Call(&CCorvoAcquisitionFlow::CheckHeldFramesLater)}, .result = 0}},
    {.name = "WaitThreeSteps last", .step = 3, .answer = stepwait::AnswerGiven(), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Done(), stepwait::Fail(fpd::kResponseTimeout), stepwait::Post(corvomsg::kMsgAcquisitionAbandoned)},
                 .result = 0},
     .error = {.result = 1},
     .success = {.result = 1}}};

// Called once a tick with the same command until it returns true. Only the last step has a nonzero
// result, so the first two answers, or their silence, cannot let the acquiring state follow.
bool CCorvoAcquisitionFlow::WaitThreeSteps(uint8_t cmd) { return StepWaits().Run(*this, Waits::kThreeAnswers, cmd).result != 0; }

// Only raises a flag, so a second call before the check changes nothing. In the other modes, such
// as a sequence or a gain template, the flag is left as it is, not cleared.
void CCorvoAcquisitionFlow::CheckHeldFramesLater()
{
    const int32_t mode = Modes().CurrentId();
    if (mode == corvomode::kNormal || mode == corvomode::kFreeSync)
        Shared().orphanCheckPending.store(true, std::memory_order_relaxed);
}

// --- Cmd_StartAcq, Cmd_Clear, Cmd_StopAcq ------------------------------------------

int32_t CCorvoAcquisitionFlow::DispatchStartAcq()
{
    // Starts nothing itself: the message posted here picks the kChoosingAcquisition row whose
    // action sends the request. An unknown trigger mode posts nothing and fails the task.
    switch (ReadAttrInt(ids::Attr_UROM_TriggerMode)) {
    case ids::Enm_TriggerMode_Inner:
        Post(InFamily(CorvoFamily::kInnerTriggerAcq2, ReadAttrInt(ids::Attr_FROM_ProductNo)) ? corvomsg::kMsgAcq2
                                                                                          : corvomsg::kMsgClear);
        // The image can only come after the exposure, so the window is added to the image wait: a
        // window of 5000 ms gives a limit of 35000 ms.
        Shared().noImageTimeout.store(ReadAttrInt(ids::Attr_UROM_ExpWindowTime) + acquisition_flow::kImageWaitMs);
        return 1;
    case ids::Enm_TriggerMode_Soft:
        Post(corvomsg::kMsgForceSingleAcq);
        Shared().noImageTimeout.store(acquisition_flow::kImageWaitMs);
        return 1;
    case ids::Enm_TriggerMode_FreeSync:
        Post(corvomsg::kMsgClearAcq);
        // The configured delay is added as read, without PanelDelay's adjustment: 500 ms gives
        // 30500 ms.
        Shared().noImageTimeout.store(ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime) + acquisition_flow::kImageWaitMs);
        return 1;
    default:
        FailTask(fpd::kNotFound);
        return 0;
    }
}

// Sends the prep request with a 6000 ms answer limit; its two answers are then taken by
// WaitClearPrep.
int32_t CCorvoAcquisitionFlow::StartClear()
{
    q2::CQ2Request_Prep prep;
    return StartRequest(prep, acquisition_flow::kClearAckMs);
}

// Takes one of three ways out. A running sequence is told to stop and then ends in SeqAcquiring
// when its images cease; a cleared panel waiting for exposure gets its window closed, and that
// wait ends the task; in any other case the task succeeds at once.
int32_t CCorvoAcquisitionFlow::StopAcquire()
{
    // This stop waits no longer: frames behind it go to the plug-in again,
    // unless they are of the stream it stops.
    int32_t queued = Shared().stopsQueued.load(std::memory_order_acquire);
    // A failed exchange reloads queued, so the test against zero is made again with the current
    // count. If another thread takes it from 1 to 0 in between, the loop ends without a decrement
    // and the count never goes below zero here.
    while (queued > 0 && !Shared().stopsQueued.compare_exchange_weak(queued, queued - 1, std::memory_order_acq_rel)) {
    }
    if (Modes().CurrentId() == corvomode::kSequence) {
        // Shortens SeqAcquiring's limit from at least 30000 ms to 6000 ms.
        m_stopRequested.store(true, std::memory_order_relaxed);
        // Only the first stop of a stream sets the tick. A repeated stop must not move it, or
        // StopSettleLeftMs would grant the settle time anew.
        if (!m_streamStopped.exchange(true, std::memory_order_relaxed))
            m_stopTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // The panel is told first; the frames it delivered that are not yet
        // with the plug-in go with the stream, each reported.
        const int32_t sent = d.SendStop() ? 1 : 0;
        // The frames are dropped whether or not the stop could be sent; the return value alone
        // tells the two apart.
        d.Flows().ImageChannel().DropStoppedFrames();
        return sent;
    }
    // The task is not ended here: the message leads to CloseExpWindow, and WaitCloseExpWindow ends
    // it on the panel's answer or at its limit.
    if (MachineState() == static_cast<int32_t>(corvostate::kClearedWaitingExposure)) {
        Post(corvomsg::kMsgCloseExposureWindow);
        return 1;
    }
    // The stop itself is not reported: the task it stopped succeeds.
    SucceedTask();
    return 1;
}

// True from the moment a stop is counted in stopsQueued, and, once StopAcquire has taken it for a
// sequence, through m_streamStopped until the next continuous start clears that flag.
bool CCorvoAcquisitionFlow::StopsHandOver()
{
    return m_streamStopped.load(std::memory_order_relaxed) ||
           Shared().stopsQueued.load(std::memory_order_acquire) > 0;
}

uint32_t CCorvoAcquisitionFlow::StopSettleLeftMs()
{
    if (!m_streamStopped.load(std::memory_order_relaxed)) return drv::kCorrectionSettleMs;
    const uint32_t since = platform::TicksSince(m_stopTick.load(std::memory_order_relaxed));
    // The comparison comes first because the subtraction is unsigned: past the bound it would wrap
    // to a huge wait instead of giving 0.
    return since >= drv::kCorrectionSettleMs ? 0 : drv::kCorrectionSettleMs - since;
}

// --- The clear after its start -------------------------------------------------------

// The clear's two answers: the first as an acquisition's first; the
// second ends the wait (1): a software trigger's clear is finished, any
// other checks for held frames at the next connection.
const CCorvoAcquisitionFlow::Waits::Wait CCorvoAcquisitionFlow::Waits::kWaitClearPrep[2] = {
    {.name = "WaitClearPrep first", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_PREP),
     .limit = stepwait::Exactly(static_cast<int32_t>(acquisition_flow::kStepMs)),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::DropFirst(), stepwait::Done(), stepwait::FailWithAnswer(), stepwait::Post(corvomsg::kMsgAcquisitionAbandoned)},
               .result = 0},
     .success = {.ops = {stepwait::DropFirst()}, .result = 0}},
    {.name = "WaitClearPrep second", .step = 2, .answer = stepwait::AnswerTo(q2::Q2CMD_PREP),
     .limit = stepwait::Exactly(static_cast<int32_t>(acquisition_flow::kStepMs)),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Done(), stepwait::Fail(fpd::kResponseTimeout), stepwait::Post(corvomsg::kMsgAcquisitionAbandoned)},
                 .result = 0},
     .error = {.ops = {stepwait::DropFirst(), stepwait::Call(&CCorvoAcquisitionFlow::ClearPrepared)}, .result = 1},
     .success = {.ops = {stepwait::DropFirst(), stepwait::Call(&CCorvoAcquisitionFlow::ClearPrepared)}, .result = 1}}};

// An error in the second answer ends the wait just as a success does: both run ClearPrepared and
// return 1, and the machine goes on to kClearedWaitingExposure.
int32_t CCorvoAcquisitionFlow::WaitClearPrep() { return StepWaits().Run(*this, Waits::kWaitClearPrep).result != 0; }

void CCorvoAcquisitionFlow::ClearPrepared()
{
    // The row that takes kMsgClearFinished belongs to kClearedWaitingExposure, the state this
    // wait's result of 1 leads to.
    if (ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Soft)
        Post(corvomsg::kMsgClearFinished);
    else
        CheckHeldFramesLater();
}

// Runs on each tick while the cleared panel waits for its exposure. Its row is kFsmStay, so the 1
// it returns moves nothing; only messages lead out of the state.
int32_t CCorvoAcquisitionFlow::ClearReady()
{
    int32_t result = 0;
    // The prep answer is looked for only when there is no single answer, so result belongs to the
    // first one found. With a result of 0 the whole ring is emptied, not just that answer.
    const bool found = d.GetAck(q2::Q2CMD_SINGLE, &result, false) || d.GetAck(q2::Q2CMD_PREP, &result, false);
    // An answer with an error stays and is looked at again.
    if (found && result == 0) Link().Responses().Clear();
    return 1;
}

// Returns 1 when the row's kReady may follow. Any trigger but the software one passes straight
// through with its task untouched.
int32_t CCorvoAcquisitionFlow::ClearFinished()
{
    if (ReadAttrInt(ids::Attr_UROM_TriggerMode) != ids::Enm_TriggerMode_Soft) return 1;
    SucceedTask();
    const int32_t mode = Modes().CurrentId();
    // A clear that served a template goes back to its generation. The 0 holds the machine in its
    // state, so that the posted message, not the row's kReady, decides where it goes.
    if (mode == corvomode::kGainTemplate) {
        Post(corvomsg::kMsgBackToGain);
        return 0;
    }
    if (corvomode::IsDefectGeneration(mode)) {
        Post(corvomsg::kMsgBackToDefect);
        return 0;
    }
    MarkReady();
    return 1;
}

int32_t CCorvoAcquisitionFlow::CloseExpWindow()
{
    // The steps start over before the request goes out, because the wait that follows begins at
    // step 1 of its own table.
    Steps().Restart();
    q2::CQ2RequestT<q2::Q2CMD_EXPOSURE_WINDOW_CLOSE> close;
    if (!SendCmd(close)) {
        FailTask(fpd::kTaskTimeout);
        // The 0 leaves the machine in kClearedWaitingExposure, where an exposure can still be
        // received.
        return 0;
    }
    if (CLog* log = Log()) log->debug("CDetectorQ2::CloseExpWindow.");
    return 1;
}

// The exposure window's close: answered, the running command (if any)
// fails with a refusal's code, else the task the window held succeeds;
// Ready. Silence fails the task with 24 and resumes the state.
const CCorvoAcquisitionFlow::Waits::Wait CCorvoAcquisitionFlow::Waits::kWaitCloseExpWindow{
    .name = "WaitCloseExpWindow", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_EXPOSURE_WINDOW_CLOSE),
    .limit = stepwait::Exactly(static_cast<int32_t>(acquisition_flow::kStepMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume()}, .result = 1},
    .error = {.ops = {stepwait::FailWith(&CCorvoAcquisitionFlow::EndWindowRefused, drv::kAnswerCode), stepwait::Call<CCorvoAcquisitionFlow>(&CCorvoAcquisitionFlow::MarkReady)},
              .result = 1},
    .success = {.ops = {stepwait::Call<CCorvoAcquisitionFlow>(&CCorvoAcquisitionFlow::SucceedTaskKeepingCommand), stepwait::Call<CCorvoAcquisitionFlow>(&CCorvoAcquisitionFlow::MarkReady)},
                .result = 1}};

// An answer, a refusal and silence at the limit each give 1, so the closing state is left
// whichever of them comes; 0 only means that none has come yet.
int32_t CCorvoAcquisitionFlow::WaitCloseExpWindow() { return StepWaits().Run(*this, Waits::kWaitCloseExpWindow).result != 0; }

void CCorvoAcquisitionFlow::EndWindowRefused(int32_t code)
{
    // Without a running command there is nothing to fail: a refusal with code 5 while
    // currentCommand is 0 drops the 5, and the task the window held succeeds.
    if (Shared().currentCommand.load() > 0)
        FailTask(code);
    else
        SucceedTaskKeepingCommand();
}

// --- Single, clear, Acq2 and pre-exposure acquisitions -------------------------------

int32_t CCorvoAcquisitionFlow::StartForceSingleAcq()
{
    // The same limit DispatchStartAcq sets for a software trigger, set again so that this action
    // does not depend on having been reached through it.
    Shared().noImageTimeout.store(acquisition_flow::kImageWaitMs);
    q2::CQ2Request_SingleAcq single;
    return StartRequest(single, acquisition_flow::kSingleAckMs);
}

// The single acquisition's answer to the last request: taken, it stays
// for the acquiring state (1); a refusal or silence ends the wait and
// breaks the acquisition, the task failing with the code or 24.
const CCorvoAcquisitionFlow::Waits::Wait CCorvoAcquisitionFlow::Waits::kWaitForceSingleAcq{
    .name = "WaitForceSingleAcq", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Done(), stepwait::Post(corvomsg::kMsgAcquisitionAbandoned), stepwait::Fail(fpd::kResponseTimeout)},
                .result = 0},
    .error = {.ops = {stepwait::Done(), stepwait::Post(corvomsg::kMsgAcquisitionAbandoned), stepwait::FailWithAnswer()}, .result = 0},
    .success = {.result = 1}};

// One answer decides here, unlike the three of the clear and Acq2 acquisitions.
int32_t CCorvoAcquisitionFlow::WaitForceSingleAcq() { return StepWaits().Run(*this, Waits::kWaitForceSingleAcq).result != 0; }

int32_t CCorvoAcquisitionFlow::StartClearAcq()
{
    const int32_t delay = AcquisitionDelay(true);
    // Keeps the delay as the panel gets it, after PanelDelay, not as configured.
    Shared().acqFrameInfo.store(delay);
    q2::CQ2Request_PrepSingleTime request(static_cast<uint16_t>(delay));
    // The answer limit grows with the delay: 500 ms gives 3500 ms, and a configured 0, sent as 1,
    // gives 3001 ms.
    return StartRequest(request, delay + acquisition_flow::kClearAcqExtraMs);
}

int32_t CCorvoAcquisitionFlow::WaitClearAcq() { return WaitThreeSteps(q2::Q2CMD_PREP_SINGLE_TIME); }

CCorvoAcquisitionFlow::SelfCaptureOn CCorvoAcquisitionFlow::SwitchSelfCaptureOn(int32_t& result)
{
    // Set before the first return, so the caller reads 0 whenever no answer was polled.
    result = 0;
    if (!d.IsSelfCapProduct()) return SelfCaptureOn::kNotSelfCapture;
    q2::CQ2Request_SelfCaptureEnable enable(true);
    if (!SendCmd(enable)) return SelfCaptureOn::kNotSent;
    // The poll holds the machine's thread and ends at once when the machine
    // is asked to stop.
    const int32_t answered = PollAnswer(Link().LastRequestCmd(), acquisition_flow::kSelfCapturePollMs, acquisition_flow::kSelfCapturePollEveryMs, result);
    // PollAnswer's sign carries the outcome: negative for a stopped machine, positive for an
    // answer, whose code is in result, and 0 for silence.
    if (answered < 0) return SelfCaptureOn::kStopped;
    return answered > 0 ? SelfCaptureOn::kAnswered : SelfCaptureOn::kSilent;
}

// False ends the Acq2 start before its request is sent. A refusal fails the task and restores the
// state first; a stopping machine returns without doing either.
bool CCorvoAcquisitionFlow::ArmSelfCapture()
{
    int32_t result = 0;
    switch (SwitchSelfCaptureOn(result)) {
    case SelfCaptureOn::kNotSelfCapture:
    // In both cases the panel was not switched, so the cleanup pause is skipped and the
    // acquisition goes on.
    case SelfCaptureOn::kNotSent: return true;
    case SelfCaptureOn::kStopped: return false;
    case SelfCaptureOn::kAnswered:
        if (result != 0) {
            FailTask(result);
            RestoreState();
            return false;
        }
        break;
    case SelfCaptureOn::kSilent: break; // silence counts as success
    }
    // Gives the panel its cleanup time before the Acq2 request. A negative setting is raised to 0
    // first, since the cast would turn -1 into 4294967295 ms.
    return PauseOnMachine(static_cast<uint32_t>(std::max(ReadAttrInt(ids::Cfg_CleanupProcessTime), 0)));
}

// Shared start of the Acq2 and pre-exposure acquisitions, which differ in the request and in the
// source of the delay. The order matters: the self-capture exchange must be over before the
// acquisition's own answer state is set up and its request sent.
bool CCorvoAcquisitionFlow::StartAcq2Like(bool preExposure)
{
    MarkBusy();
    // Answers left from earlier requests go first, so that neither the self-capture poll nor the
    // waits after it take one as their own.
    Link().Responses().Clear();
    if (!ArmSelfCapture()) return false;
    // Comes after the self-capture switch, whose poll and pause can take seconds, so that the
    // acquisition's answers are counted from a fresh state.
    ResetAckState();
    const int32_t delay = AcquisitionDelay(!preExposure);
    Shared().acqFrameInfo.store(delay);
    // A delay of 1000 ms gives an answer limit of 7000 ms.
    Shared().ackTimeout.store(delay + acquisition_flow::kAcq2ExtraMs);
    bool sent = false;
    if (preExposure) {
        q2::CQ2Request_Acq2PreExp request(static_cast<uint16_t>(delay));
        sent = SendArmed(request);
    } else {
        q2::CQ2Request_AcqAcq request(static_cast<uint16_t>(delay));
        sent = SendArmed(request);
    }
    if (sent) Shared().acqAckStep.store(kAcqAckNone);
    return sent;
}

int32_t CCorvoAcquisitionFlow::StartAcq2() { return StartAcq2Like(false); }
int32_t CCorvoAcquisitionFlow::WaitAcq2() { return WaitThreeSteps(q2::Q2CMD_ACQ2); }
int32_t CCorvoAcquisitionFlow::StartAecPreExp() { return StartAcq2Like(true); }
// The command has to be that of the request StartAcq2Like(true) sends, because the wait takes
// answers to this command only.
int32_t CCorvoAcquisitionFlow::WaitAecPreExp() { return WaitThreeSteps(q2::Q2CMD_ACQ2_PREEXP); }

// --- Continuous acquisition -----------------------------------------------------------

int32_t CCorvoAcquisitionFlow::StartForceContinuousAcq()
{
    // Checked before anything is changed, so this refusal has no busy mark or mode to undo.
    if ((ReadAttrInt(ids::Attr_CurrentCorrectOption) & acquisition_flow::kSoftwarePostOffset) != 0) {
        FailTask(fpd::kTaskTimeout);
        return 0;
    }
    MarkBusy();
    // The sequence mode is in place before the request goes out, since StopAcquire tells a
    // sequence by this mode. Each failure path has to put the plain mode back.
    Modes().Install(MakeAcquireMode(d.AsModeHost(), corvomode::kSequence));
    ResetAckState();
    Shared().ackTimeout.store(acquisition_flow::kSequenceAckMs);
    // The request carries the low 16 bits of the count: 300 goes as 300, 65536 as 0.
    q2::CQ2Request_SeqAcq request(static_cast<uint16_t>(Shared().sequenceFrameCount.load() & 0xFFFF));
    Shared().sequenceEnded.store(false, std::memory_order_relaxed);
    // The running totals are not reset but noted, here and for the corrections below. With 12
    // drops noted now and 15 later, 3 belong to this acquisition.
    Shared().droppedAtAcquisitionStart.store(Shared().droppedFrames.load(std::memory_order_relaxed),
                                          std::memory_order_relaxed);
    Shared().failedCorrectionsAtAcquisitionStart.store(Shared().failedCorrections.load(std::memory_order_relaxed),
                                                    std::memory_order_relaxed);
    // Cleared before the request is sent; otherwise StopsHandOver would still hold back the first
    // frames of the new stream because of the last one's stop.
    m_streamStopped.store(false, std::memory_order_relaxed);
    if (SendCmd(request)) {
        // Gives SeqAcquiring its long limit again if the previous stop left the flag set.
        m_stopRequested.store(false, std::memory_order_relaxed);
        return 1;
    }
    // Undoes the sequence mode installed above before the task fails and the state is restored.
    d.InstallPlainMode(true);
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

// The sequence's answer: taken, the acquiring state follows (1); a refusal
// or silence ends the wait with kMsgStepFailed, the plain acquisition back and the task
// failed with the code (Ready) or 24 (the state resumed).
const CCorvoAcquisitionFlow::Waits::Wait CCorvoAcquisitionFlow::Waits::kWaitForceContinuousAcq{
    .name = "WaitForceContinuousAcq", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_SEQUENCE),
    .limit = stepwait::Exactly(static_cast<int32_t>(acquisition_flow::kSequenceStartMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Done(), stepwait::Post(corvomsg::kMsgStepFailed), stepwait::Call(&CCorvoAcquisitionFlow::InstallNormalMode),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Done(), stepwait::Post(corvomsg::kMsgStepFailed), stepwait::Call(&CCorvoAcquisitionFlow::InstallNormalMode), stepwait::FailWithAnswer(),
                      stepwait::Call<CCorvoAcquisitionFlow>(&CCorvoAcquisitionFlow::MarkReady)},
              .result = 0},
    .success = {.result = 1}};

int32_t CCorvoAcquisitionFlow::WaitForceContinuousAcq()
{
    // A taken answer leads to kSequenceRunning. In the other two outcomes the result stays 0 and
    // kMsgStepFailed leads out to kReady.
    return StepWaits().Run(*this, Waits::kWaitForceContinuousAcq).result != 0;
}

// Gives the step-wait table a member without arguments to call.
void CCorvoAcquisitionFlow::InstallNormalMode() { d.InstallPlainMode(true); }

// Looks on each tick whether the images have ceased; that silence is the only end of a sequence it
// knows, stopped or not. It returns 0 throughout, and the state is left through kMsgSequenceEnded.
int32_t CCorvoAcquisitionFlow::SeqAcquiring()
{
    // An interval of 2000 ms gives 5000 and is raised to 30000; one of 40000 ms gives 43000. After
    // a stop the limit is 6000 whatever the interval.
    const int32_t limit = m_stopRequested.load(std::memory_order_relaxed)
                              ? acquisition_flow::kSequenceStopMs
                              : std::max(ReadAttrInt(ids::Attr_UROM_SequenceIntervalTime) + acquisition_flow::kSequenceIntervalExtraMs,
                                         acquisition_flow::kImageWaitMs);
    const auto since = static_cast<int32_t>(platform::TicksSince(Shared().lastImageTick.load()));
    // Exactly at the limit the wait still goes on.
    if (!(since > limit)) return 0;
    m_stopRequested.store(false, std::memory_order_relaxed);
    if (CLog* log = Log())
        log->debug("CDetectorQ2::SeqAcquiring wait image timeout:%d",
                   static_cast<int32_t>(platform::TicksSince(Steps().stepTick.load())));
    // Set before the message is posted, so that its handling already finds the sequence marked as
    // ended.
    Shared().sequenceEnded.store(true, std::memory_order_relaxed);
    Post(corvomsg::kMsgSequenceEnded);
    ResetAckState();
    RestoreState();
    return 0;
}

// --- Pause cycle and panel busy -----------------------------------------------------------

int32_t CCorvoAcquisitionFlow::StartHardwarePost()
{
    const int32_t value = Shared().darkRequestValue.load();
    // The answer limit follows the requested value: 2000 gives 5000 ms.
    Shared().ackTimeout.store(value + acquisition_flow::kHardwarePostExtraMs);
    ResetAckState();
    CQ2Request_HardwarePost request(static_cast<uint16_t>(value));
    // A request that could not be sent gives 0 and so no change of state; the task is not failed
    // here.
    return SendCmd(request);
}

// The hardware post-offset's two answers: the first dropped (a refusal
// ends the wait, fails the task and breaks the acquisition, leaving the
// answer parked), the second dropped and the wait over (1).
const CCorvoAcquisitionFlow::Waits::Wait CCorvoAcquisitionFlow::Waits::kWaitHardwarePost[2] = {
    {.name = "WaitHardwarePost first", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_HW_POST),
     .limit = stepwait::Exactly(static_cast<int32_t>(acquisition_flow::kStepMs)),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::Done(), stepwait::FailWithAnswer(), stepwait::Post(corvomsg::kMsgAcquisitionAbandoned)}, .result = 0},
     .success = {.ops = {stepwait::DropFirst()}, .result = 0}},
    {.name = "WaitHardwarePost second", .step = 2, .answer = stepwait::AnswerTo(q2::Q2CMD_HW_POST),
     .limit = stepwait::Exactly(static_cast<int32_t>(acquisition_flow::kStepMs)),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Done(), stepwait::Fail(fpd::kResponseTimeout), stepwait::Post(corvomsg::kMsgAcquisitionAbandoned)},
                 .result = 0},
     .error = {.ops = {stepwait::DropFirst()}, .result = 1},
     .success = {.ops = {stepwait::DropFirst()}, .result = 1}}};

// Only the first answer can refuse: an error in the second is dropped like a success, and
// kReceivingImage follows.
int32_t CCorvoAcquisitionFlow::WaitHardwarePost() { return StepWaits().Run(*this, Waits::kWaitHardwarePost).result != 0; }

// Ends a busy wait whose end the panel has not reported in time. It returns 0 throughout; the
// posted kMsgBusyEnded moves the machine, to the cycle's end or back to kReady depending on the
// busy state.
int32_t CCorvoAcquisitionFlow::CheckBusyTimeout()
{
    // The limit is 270 seconds for the products with a long busy period and 90 seconds for the
    // others.
    const uint32_t limit =
        InFamily(CorvoFamily::kLongBusyPeriod, ReadAttrInt(ids::Attr_UROM_ProductNo)) ? acquisition_flow::kLongBusyLimitMs
                                                                                       : acquisition_flow::kBusyLimitMs;
    if (!(platform::TicksSince(Shared().backgroundTick.load()) > limit)) return 0;
    Shared().panelBusy.store(false);
    if (CLog* log = Log()) log->info("CDetectorQ2::FPD Busy state Timeout.");
    Post(corvomsg::kMsgBusyEnded);
    int32_t background = ids::Cmd_HwGeneratePreOffsetTemplate;
    // The exchange clears the background command only if it is still the pre-offset generation.
    // Any other command stays in place, and Ready is not marked here.
    if (Shared().backgroundCommand.compare_exchange_strong(background, 0))
        MarkReady();
    return 0;
}

} // namespace corvo
