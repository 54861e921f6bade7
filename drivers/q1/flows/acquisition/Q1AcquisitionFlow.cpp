// The acquisition flow's actions, its step wait and the panel's acquisition
// words (Q1AcquisitionFlow.h).
//
// Threads: the machine's, but HandleAcquisitionWord and
// OnPanelStartedAcquisition on the receive thread. The receive thread
// assembles the frames and posts kMsgFrameComplete; what is read of it here is atomic or
// taken under the image channel's frame-end lock.
#include "drivers/q1/flows/acquisition/Q1AcquisitionFlow.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/flows/Q1FlowWaits.h"
#include "drivers/q1/flows/imagechannel/Q1ImageChannelFlow.h"
#include "drivers/q1/flows/templates/Q1TemplateFlow.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/proto/Q1ControlRequests.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/fsm/FsmTable.h"
#include "framework/images/IImageComposer.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_acquisition_flow {

using namespace q1msg;

constexpr uint8_t kAckOk = 0x80;
constexpr uint8_t kAckRefused = 0x87;
constexpr uint8_t kAckExposureFault = 0x89;
constexpr int32_t kTimeoutCode = fpd::kResponseTimeout;
constexpr int32_t kNotStartedCode = fpd::kTaskTimeout;
constexpr int32_t kNoSubFrameCode = fpd::kPreconditionFailed;
constexpr int32_t kStartRefusedCode = fpd::kDetExecuteTimeout;
constexpr int32_t kInvalidModeCode = fpd::kNotFound;
constexpr int32_t kCorrectionFailedCode = fpd::kCaliGeneralError;
constexpr int32_t kClearFirstLimitMs = 20000;
constexpr int32_t kClearSecondExtraMs = 24000;
constexpr int32_t kProhibitLimitMs = 10000;
constexpr int32_t kEnableLimitMs = 4000;
constexpr int32_t kDelayExtraMs = 4000;
constexpr int32_t kGrabberImageLimitMs = 4999;
constexpr int32_t kRetransferExtraMs = 2000;
constexpr uint32_t kAcquireStopPauseMs = 200;

/// The steps of the wait in kAcquiring (the step tracker's step, from
/// kSendStart after the start).
enum AcquireStep : int32_t {
    kSendStart = 1,        ///< the start's request goes out
    kProhibitAnswer = 2,   ///< the first acknowledgement: exposure prohibited
    kEnableAnswer = 3,     ///< the second: exposure enabled
    kDelayAnswer = 4,      ///< the answer that the exposure is under way (the delay time)
    kImageStart = 5,       ///< the image data begins
    kSecondImageStart = 6, ///< the second sub-frame's data begins (the two-frame flow)
    kFrameEnd = 7,         ///< the frame ends, or its lost packets come again
};

/// The command whose answers the start's steps wait for, by mode: each
/// mode waits for the command it sent.
uint8_t StartCommand(int32_t mode)
{
    switch (mode) {
    case q1acq::kModePrepAcquire: return kQ1CmdPrepAcq;
    case q1acq::kModeAcq2: return kQ1CmdAcqAcq;
    case q1acq::kModeInnerTrigger: return kQ1CmdClear;
    default: return kQ1CmdSingleAcq;
    }
}

/// The modes whose start the panel acknowledges first with "exposure
/// prohibited" (kProhibitAnswer) and then with "exposure enabled"
/// (kEnableAnswer), and those whose start it answers at all
/// (kDelayAnswer); for the others the step passes at once.
bool WaitsForProhibit(int32_t mode)
{
    return mode == q1acq::kModePrepAcquire || mode == q1acq::kModeAcq2 || mode == q1acq::kModeInnerTrigger;
}
bool WaitsForEnable(int32_t mode) { return mode == q1acq::kModePrepAcquire || mode == q1acq::kModeInnerTrigger; }
bool WaitsForDelay(int32_t mode) { return mode != q1acq::kModeBufferedSubFrame && mode != q1acq::kModeContinuous; }

/// The data words of the acquisition commands' answers and pushes.
constexpr uint16_t kExposureWindowOpen = 0xA500;
constexpr uint16_t kExposureWindowClosed = 0x5A00;

} // namespace q1_acquisition_flow

// ---------------------------------------------------------------------------
// Clear

int32_t CQ1AcquisitionFlow::StartClear()
{
    using namespace q1_acquisition_flow;
    CQ1RequestT<kQ1CmdClear> clear;
    return StartRequest(clear);
}

const CQ1AcquisitionFlow::Waits::Wait CQ1AcquisitionFlow::Waits::kClear[2]{
    {.name = "Clear", .step = 1, .answer = stepwait::SuccessTo(kQ1CmdClear),
     .limit = stepwait::Exactly(q1_acquisition_flow::kClearFirstLimitMs),
     .silence = {.ops = {stepwait::Done(),
                         stepwait::Write(LogLevel::Debug, "Clearing: Wait Clear ACK EXP_PROHIBIT timeout, total time %d ms",
                                           drv::LogArgs::kLimit),
                         stepwait::Fail(q1_acquisition_flow::kTimeoutCode), stepwait::ToState(ids::Enm_State_Ready)},
                 .result = 1},
     .error = {},
     .success = {.ops = {stepwait::Drop()}, .result = 0}},
    {.name = "Clear", .step = 2, .answer = stepwait::SuccessTo(kQ1CmdClear), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {stepwait::Done(), stepwait::Fail(q1_acquisition_flow::kTimeoutCode),
                         stepwait::ToState(ids::Enm_State_Ready)},
                 .result = 1},
     .error = {},
     .success = {.ops = {stepwait::Clear(), stepwait::ToState(ids::Enm_State_Ready), stepwait::Succeed()}, .result = 1}}};

int32_t CQ1AcquisitionFlow::WaitClear()
{
    using namespace q1_acquisition_flow;
    // The second answer's limit follows the acquire delay as it is now.
    StepWaits().WaitMs().store(ReadAttrInt(ids::Attr_UROM_AcquireDelayTime) + kClearSecondExtraMs,
                               std::memory_order_relaxed);
    return StepWaits().Run(*this, Waits::kClear).result;
}

// ---------------------------------------------------------------------------
// Acquisition

int32_t CQ1AcquisitionFlow::StartAcquire()
{
    using namespace q1_acquisition_flow;
    const FsmMessage message = CurrentMessage();
    const int32_t mode = static_cast<int32_t>(message.Data());
    const int32_t type = static_cast<int32_t>(message.DataEx());
    // The next dark frame of an offset run that an abort ended, or is
    // ending with its own message behind this one: not taken.
    if (q1acq::IsOffsetDarkType(type) && !Flows().Templates().OffsetRunGoesOn()) {
        if (CLog* log = Log()) log->debug("CDetectorQ1::Dark frame of an aborted offset run not taken");
        return 0;
    }
    // An offset run's dark frames still in the plug-in belong to no other
    // acquisition (an abort or a stop ended the run without its end).
    if (!q1acq::IsOffsetDarkType(type)) Flows().ImageChannel().EndOffsetRun();
    SetAcquisition(mode, type);
    MarkBusy();
    // The panel's own start cleared the answers on the receiving thread when
    // its push came: clearing here as well would drop the delay answer
    // that follows the push whenever it is taken before this thread runs.
    if (mode != q1acq::kModePanelStarted) Responses().Clear();
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    images.ResetRetransfer();
    images.BeginAcquisition(mode == q1acq::kModeBufferedSubFrame,
                            MachineState() != static_cast<int32_t>(q1state::kImageReceived));
    m_totalTimeoutReported.store(false, std::memory_order_relaxed);
    CLog* log = Log();
    IImageComposer* composer = Composer();

    if (mode == q1acq::kModeBufferedSubFrame) {
        if (composer == nullptr || !composer->IsInUse()) {
            PostWithData(kMsgAcquisitionFailed, kNoSubFrameCode, 0);
            if (log != nullptr) log->alarm("Start handle sub-frame failed, sub-frame not in buffer");
            return 1;
        }
        images.OnFrameEnd();
    } else if (mode != q1acq::kModePanelStarted) {
        if (composer != nullptr) composer->ClearAll();
        images.RestartFrameCount();
    }
    if (!q1acq::IsMode(mode)) {
        FailTask(kInvalidModeCode);
        MarkReady();
        if (log != nullptr) log->alarm("Start acquisition failed, specified process invalied");
        return 0;
    }
    if (mode == q1acq::kModeContinuous) {
        CQ1RequestT<kQ1CmdContinuousAcq> start;
        SendCmd(start);
    }
    const q1acq::Kind* kind = q1acq::FindKind(type);
    const q1acq::Start setUp = kind != nullptr ? kind->start : q1acq::Start::kNothing;
    if (setUp == q1acq::Start::kCorrectOption) {
        if (IFpdCalibration* calibration = Calibration()) {
            const int32_t result = calibration->SetCorrectOption(ReadAttrInt(ids::Attr_CurrentCorrectOption));
            if (result != 0) {
                FailTask(result);
                MarkReady();
                return 0;
            }
        }
    } else if (setUp == q1acq::Start::kDelayTime) {
        m_delayTime.store(static_cast<uint16_t>(ReadAttrInt(ids::Attr_UROM_SetDelayTime)), std::memory_order_relaxed);
    }
    Steps().Restart();
    return 1;
}

void CQ1AcquisitionFlow::FailAcquireWait(int32_t code, const char* text, int32_t elapsed, bool imageEvent)
{
    using namespace q1_acquisition_flow;
    Steps().done.store(true, std::memory_order_relaxed);
    if (imageEvent) FireEvent(ids::Evt_AcqTimeout, elapsed);
    PostWithData(kMsgAcquisitionFailed, static_cast<uint32_t>(code), 0);
    if (text != nullptr)
        if (CLog* log = Log()) log->alarm(text, elapsed);
}

int32_t CQ1AcquisitionFlow::WaitAcquire()
{
    using namespace q1_acquisition_flow;
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    const int32_t expected = images.ExpectedFrames();
    const int32_t mode = AcquisitionMode();
    StepTracker& steps = Steps();
    CLog* log = Log();
    if (mode != q1acq::kModeContinuous) {
        const int32_t elapsed = static_cast<int32_t>(platform::TicksSince(steps.startTick.load(std::memory_order_relaxed)));
        if (elapsed > ReadAttrInt(ids::Cfg_TotalAcqTimeout)) {
            // Reported once: every later tick would log and pick again.
            if (m_totalTimeoutReported.exchange(true, std::memory_order_relaxed)) return 0;
            if (log != nullptr) log->alarm("Acquiring: total acquiring timeout = %d ms", elapsed);
            if (images.FramesStarted() < expected || !images.PickImage())
                PostWithData(kMsgAcquisitionFailed, kNotStartedCode, 0);
            return 0;
        }
    }
    if (steps.done.load(std::memory_order_relaxed)) return 0;
    return WaitAcquireStep(expected);
}

// ---------------------------------------------------------------------------
// The steps of the wait in kAcquiring. Each step that passes at once lets the
// next one run in the same tick; one that waits, fails or has just passed
// ends the tick.

int32_t CQ1AcquisitionFlow::WaitAcquireStep(int32_t expected)
{
    using namespace q1_acquisition_flow;
    const int32_t mode = AcquisitionMode();
    if (CurrentStep() == kSendStart) {
        AdvanceStep(kProhibitAnswer);
        SendAcquireStart(mode);
        return 0;
    }
    if (CurrentStep() == kProhibitAnswer &&
        !WaitStartAnswer(mode, WaitsForProhibit(mode), kEnableAnswer, kProhibitLimitMs,
                         "Acquiring: wait ACK (ExpProhibit) timeout = %d ms"))
        return 0;
    if (CurrentStep() == kEnableAnswer &&
        !WaitStartAnswer(mode, WaitsForEnable(mode), kDelayAnswer, kEnableLimitMs,
                         "Acquiring: wait ACK (ExpEnable) timeout = %d ms"))
        return 0;
    if (CurrentStep() == kDelayAnswer && !WaitDelayAnswer(mode)) return 0;
    if (CurrentStep() == kImageStart && !WaitImageStart(mode)) return 0;
    if (CurrentStep() == kSecondImageStart && !WaitSecondImageStart()) return 0;
    WaitFrameEnd(expected, mode);
    return 0;
}

int32_t CQ1AcquisitionFlow::CurrentStep() { return Steps().step.load(std::memory_order_relaxed); }

void CQ1AcquisitionFlow::AdvanceStep(int32_t next)
{
    StepTracker& steps = Steps();
    steps.step.store(next, std::memory_order_relaxed);
    steps.stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
}

int32_t CQ1AcquisitionFlow::StepElapsed()
{
    return static_cast<int32_t>(platform::TicksSince(Steps().stepTick.load(std::memory_order_relaxed)));
}

void CQ1AcquisitionFlow::SendAcquireStart(int32_t mode)
{
    switch (mode) {
    case q1acq::kModeSingle: {
        CQ1RequestT<kQ1CmdSingleAcq> request;
        SendCmd(request);
        break;
    }
    case q1acq::kModePrepAcquire:
    case q1acq::kModeAcq2: {
        if (Flows().Templates().TakeSyncBox())
            m_delayTime.store(static_cast<uint16_t>(ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime)),
                              std::memory_order_relaxed);
        if (mode == q1acq::kModePrepAcquire) {
            CQ1Request_PrepAcq request(DelayTime());
            SendCmd(request);
        } else {
            CQ1Request_AcqAcq request(DelayTime());
            SendCmd(request);
        }
        break;
    }
    case q1acq::kModeInnerTrigger: {
        CQ1RequestT<kQ1CmdClear> request;
        SendCmd(request);
        break;
    }
    case q1acq::kModePanelStarted:
        WriteAttrInt(ids::Attr_CurrentTask, ids::Cmd_StartAcq);
        FireEvent(ids::Evt_TaskStartedByDetector, ids::Cmd_StartAcq);
        break;
    default: break; // the buffered sub-frame and the stream send nothing here
    }
}

bool CQ1AcquisitionFlow::WaitStartAnswer(int32_t mode, bool waits, int32_t next, int32_t limitMs,
                                         const char* timeoutText)
{
    using namespace q1_acquisition_flow;
    if (!waits) {
        AdvanceStep(next);
        return true;
    }
    const uint8_t startCmd = StartCommand(mode);
    uint8_t ack = 0;
    if (GetAck(startCmd, ack) && ack == kAckOk) {
        AdvanceStep(next);
        d.DropAnswer(startCmd);
    } else if (StepElapsed() >= limitMs) {
        FailAcquireWait(kTimeoutCode, timeoutText, limitMs, false);
    }
    return false;
}

bool CQ1AcquisitionFlow::WaitDelayAnswer(int32_t mode)
{
    using namespace q1_acquisition_flow;
    if (!WaitsForDelay(mode)) {
        AdvanceStep(kImageStart);
        return true;
    }
    uint8_t ack = 0;
    if (GetAck(StartCommand(mode), ack) && (ack == kAckOk || ack == kAckRefused || ack == kAckExposureFault)) {
        AdvanceStep(kImageStart);
        if (ack != kAckOk) PostWithData(kMsgAcquisitionFailed, kStartRefusedCode, 0);
        return false;
    }
    int32_t limit = ReadAttrInt(ids::Attr_UROM_AcquireDelayTime) + ReadAttrInt(ids::Attr_UROM_SetDelayTime) +
                    ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime) + kDelayExtraMs;
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    if (trigger == ids::Enm_TriggerMode_Inner || trigger == ids::Enm_TriggerMode_Soft)
        limit += ReadAttrInt(ids::Attr_UROM_ExpWindowTime);
    const int32_t elapsed = StepElapsed();
    if (elapsed >= limit) FailAcquireWait(kTimeoutCode, "Acquiring: wait 'delay time' timeout = %d ms", elapsed, false);
    return false;
}

int32_t CQ1AcquisitionFlow::ImageStartLimit()
{
    using namespace q1_acquisition_flow;
    return ReadAttrInt(ids::Attr_UROM_AcquireDelayTime) + ReadAttrInt(ids::Attr_UROM_SetDelayTime) +
           ReadAttrInt(ids::Cfg_ImagePacketGapTimeout) + ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime) + kDelayExtraMs;
}

bool CQ1AcquisitionFlow::WaitImageStart(int32_t mode)
{
    using namespace q1_acquisition_flow;
    const int32_t elapsed = StepElapsed();
    // A frame grabber hands whole frames (OnImage): only its time limit
    // applies.
    IFpdConnection* connection = LinkConnection();
    if (connection != nullptr && connection->HasAcquireControl()) {
        if (elapsed > kGrabberImageLimitMs) {
            AdvanceStep(kSecondImageStart);
            FailAcquireWait(kTimeoutCode, "Acquiring: wait image timeout = %d ms", elapsed, true);
        }
        return false;
    }
    int32_t limit = ImageStartLimit();
    if (mode == q1acq::kModeContinuous) limit += ReadAttrInt(ids::Attr_UROM_SequenceIntervalTime);
    IImageComposer* composer = Composer();
    if (composer != nullptr && composer->IsInUse()) {
        AdvanceStep(kSecondImageStart);
        return true;
    }
    if (elapsed >= limit)
        FailAcquireWait(kTimeoutCode, "Acquiring: wait orignal image data start timeout = %d ms", elapsed, true);
    return false;
}

bool CQ1AcquisitionFlow::WaitSecondImageStart()
{
    using namespace q1_acquisition_flow;
    if (!InAcq2Flow() || Flows().ImageChannel().FramesStarted() > 1) {
        AdvanceStep(kFrameEnd);
        return true;
    }
    const int32_t limit = ImageStartLimit();
    const int32_t elapsed = StepElapsed();
    if (elapsed >= limit)
        FailAcquireWait(kTimeoutCode, "Acquiring: wait the second image data start timeout = %d ms", elapsed, true);
    return false;
}

void CQ1AcquisitionFlow::WaitFrameEnd(int32_t expected, int32_t mode)
{
    using namespace q1_acquisition_flow;
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    const int32_t gap = ReadAttrInt(ids::Cfg_ImagePacketGapTimeout);
    switch (images.Retransfer().State()) {
    case kRetransIdle: {
        const int32_t quiet = static_cast<int32_t>(platform::TicksSince(images.LastPacketTick()));
        // Only a frame the composer holds can end: without one, the frame
        // end would log a failed pick at every tick.
        IImageComposer* composer = Composer();
        if (images.FramesStarted() >= expected && mode != q1acq::kModeContinuous && quiet > gap &&
            composer != nullptr && composer->IsInUse()) {
            if (CLog* log = Log()) log->warn("Acquiring: wait orignal image data end timeout = %d ms", quiet);
            images.OnFrameEnd();
        }
        break;
    }
    case kRetransRunning: {
        const int32_t quiet = static_cast<int32_t>(platform::TicksSince(images.Retransfer().SendTick()));
        if (quiet > gap + kRetransferExtraMs) {
            if (CLog* log = Log()) log->alarm("Acquiring: wait retransfer data timeout = %d ms", quiet);
            images.OnFrameEnd();
        }
        break;
    }
    default: break; // the retries are spent: nothing more is waited for
    }
}

// ---------------------------------------------------------------------------
// The image, the next frame, the end

int32_t CQ1AcquisitionFlow::EnterImage()
{
    using namespace q1_acquisition_flow;
    const int32_t type = AcquisitionType();
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    struct ReleasePending {
        CQ1ImageChannelFlow& images;
        bool keep = false;
        ~ReleasePending()
        {
            if (!keep) images.ReleasePending();
        }
    } release{images};
    const q1acq::Kind* kind = q1acq::FindKind(type);
    if (kind == nullptr || kind->use == q1acq::Use::kNone) return 0;
    if (kind->use == q1acq::Use::kStream) {
        images.CorrectCurrentImage();
        const int32_t count = ContinuousFrameCount();
        // The stream's last frame (the count-th) stops the panel: waiting
        // for one more frame would take one exposure past the count.
        if (count != 0 && m_frameCounter.fetch_add(1, std::memory_order_relaxed) + 1 >= count) {
            CQ1RequestT<kQ1CmdStopAcq> stop;
            SendCmd(stop);
            // Frames the panel sent past the count, before the stop
            // reached it: not asked for, and not handed on.
            images.DropFramesPastCount();
            return 0;
        }
        // A frame completed before the machine is back in kAcquiring would
        // post its kMsgFrameComplete into this state, which has no row for it: the frame
        // would be lost and the flag never cleared, and every later frame
        // of the stream dropped. The flag stays until the next frame's wait
        // begins; a frame completed meanwhile is dropped and counted.
        release.keep = true;
        Post(kMsgNextFrame);
        return 0;
    }
    if (kind->nextSubFrame != 0) {
        images.CorrectCurrentImage();
        PostWithData(kMsgStartAcquisition, q1acq::kModeBufferedSubFrame, static_cast<uint32_t>(kind->nextSubFrame));
        return 0;
    }
    if (kind->use == q1acq::Use::kOffset) {
        Flows().Templates().ContinueOffsetGeneration(type);
        return 0;
    }
    images.CorrectCurrentImage();
    return 0;
}

int32_t CQ1AcquisitionFlow::WatchCorrections()
{
    Flows().ImageChannel().GiveUpLateCorrections();
    return 0;
}

int32_t CQ1AcquisitionFlow::NextFrame()
{
    using namespace q1_acquisition_flow;
    Responses().Clear();
    Steps().Restart();
    // The frame that waited longest behind the one just handed on becomes
    // the current image, and goes to the machine as if it completed now.
    Flows().ImageChannel().PromoteWaitingFrame();
    return 1;
}

int32_t CQ1AcquisitionFlow::OnImageDelivered()
{
    using namespace q1_acquisition_flow;
    // The offset flow's dark frames: the flow's own messages
    // (kMsgOffsetGenerated, kMsgTemplateStepFailed, kMsgStartAcquisition) end
    // or continue it, never the plug-in's answer to one of its frames.
    if (q1acq::IsOffsetDarkType(AcquisitionType())) return 0;
    const bool stream = AcquisitionType() == q1acq::kTypeContinuous;
    // A counted stream ends once the plug-in has answered for all of its
    // frames: the correction of an earlier frame can report while the last
    // one is in kImageReceived, and ending then would hand the last image on
    // after the task's end.
    if (stream && !StreamAnswered()) return 0;
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    images.MarkImagesDelivered();
    MarkReady();
    // A stream that lost frames (each reported with Evt_ImageAbandoned, on
    // the wire or in the plug-in) does not end as a plain success, nor does
    // a two-frame image whose first sub-frame's correction failed.
    if (stream && images.FramesLostSinceStart())
        FailTask(fpd::kFrameLost);
    else if (!stream && images.CorrectionFailed())
        FailTask(kCorrectionFailedCode);
    else
        SucceedTask();
    return 1;
}

int32_t CQ1AcquisitionFlow::OnCorrectionFailed()
{
    using namespace q1_acquisition_flow;
    // The offset flow goes on with its next dark frame. A continuous
    // acquisition goes on without the frame (reported lost, and counted
    // toward its count): whichever answer of a counted stream comes last
    // ends it, as a stream that lost a frame.
    if (q1acq::IsOffsetDarkType(AcquisitionType())) return 0;
    if (AcquisitionType() == q1acq::kTypeContinuous) return OnImageDelivered();
    MarkReady();
    FailTask(kCorrectionFailedCode);
    return 1;
}

int32_t CQ1AcquisitionFlow::OnAcquireFailed()
{
    using namespace q1_acquisition_flow;
    const int32_t type = AcquisitionType();
    const uint32_t code = CurrentMessage().Data();
    if (type == q1acq::kTypeContinuous) {
        CQ1RequestT<kQ1CmdStopAcq> stop;
        SendCmd(stop);
    }
    // The failure does not wait for the frames with the calibration plug-in
    // (a stream's, a two-frame image's first): they are given up here, so
    // that none reaches the client after the task's end, nor a later
    // acquisition.
    Flows().ImageChannel().GiveUpEarlierFrames();
    Flows().ImageChannel().MarkImagesDelivered();
    // A template flow's image fails to its flow, which goes on or ends;
    // any other ends the task.
    const q1acq::Kind* kind = q1acq::FindKind(type);
    if (kind != nullptr && kind->use == q1acq::Use::kNone) return 0;
    if (kind != nullptr && kind->failure != kFsmNoMessage) {
        PostWithData(kind->failure, code, 0);
        return 0;
    }
    MarkReady();
    FailTask(static_cast<int32_t>(code));
    return 1;
}

int32_t CQ1AcquisitionFlow::StopAcquire()
{
    using namespace q1_acquisition_flow;
    const int32_t state = MachineState();
    const int32_t mode = AcquisitionMode();
    const bool acquiring = state == static_cast<int32_t>(q1state::kAcquiring) ||
                           state == static_cast<int32_t>(q1state::kImageReceived);
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    // The frames received and not yet with the plug-in are not handed on,
    // nor those the panel sends before the stop reaches it: each is named.
    images.DropFramesNotHandedOn();
    if (acquiring && mode == q1acq::kModeContinuous) {
        CQ1RequestT<kQ1CmdStopAcq> stop;
        SendCmd(stop);
        if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
        images.DropComposerFrames();
        MarkReady();
    } else if (state == static_cast<int32_t>(q1state::kAcquiring) && mode == q1acq::kModeInnerTrigger &&
               CurrentStep() <= kEnableAnswer) {
        if (CurrentStep() == kEnableAnswer) {
            CQ1RequestT<kQ1CmdStopInnerAcq> stop;
            SendCmd(stop);
        }
        MarkReady();
    } else if (d.State.Get() == ids::Enm_State_Ready) {
        images.SyncAfterImages();
        CQ1RequestT<kQ1CmdStopAcq> stop;
        SendCmd(stop);
        platform::Sleep(kAcquireStopPauseMs);
        if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
        images.DropComposerFrames();
    } else {
        // An inner-trigger shot aborted past its exposure (its frame on the
        // way or with the plug-in): the machine goes back to kReady, and
        // the detector with it, not left busy for good.
        MarkReady();
    }
    // The stop does not wait for the frames with the calibration plug-in:
    // they are given up here, so that none reaches the client after the
    // task's end, nor a later acquisition.
    images.GiveUpEarlierFrames();
    if (ReadAttrInt(ids::Attr_CurrentTask) > 0) CancelTask();
    return 1;
}

// ---------------------------------------------------------------------------
// The panel's acquisition words (the receive thread)

void CQ1AcquisitionFlow::HandleAcquisitionWord(const CQ1Response& response, int32_t state)
{
    using namespace q1_acquisition_flow;
    // The panel's exposure pushes are not passed on while a dark frame is
    // taken.
    const bool muted = state == static_cast<int32_t>(q1state::kAcquiring) && q1acq::IsDarkType(AcquisitionType());
    CQ1Response reader = response;
    reader.ResetCursor();
    uint16_t word = 0;
    if (!reader.ReadU16(word)) word = 0;
    switch (word) {
    case kExposureWindowOpen: {
        if (!muted) Post(q1msg::kMsgExposureProhibited);
        const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
        const bool panelTriggered = trigger == ids::Enm_TriggerMode_Outer || trigger == ids::Enm_TriggerMode_Prep;
        if (panelTriggered && ReadAttrInt(ids::Attr_CurrentTask) != ids::Cmd_Clear) OnPanelStartedAcquisition(state);
        break;
    }
    case kExposureWindowClosed:
        if (!muted) Post(q1msg::kMsgExposureEnabled);
        break;
    default:
        m_delayTime.store(word, std::memory_order_relaxed);
        if (CLog* log = Log()) log->debug("Detector return delay time %d ms", word);
        break;
    }
}

void CQ1AcquisitionFlow::OnPanelStartedAcquisition(int32_t state)
{
    using namespace q1_acquisition_flow;
    const bool acq2 = InAcq2Flow();
    int32_t type = 0;
    const char* text = nullptr;
    switch (state) {
    case q1state::kReady:
        type = acq2 ? q1acq::kTypeAcq2First : q1acq::kTypePanelStarted;
        text = "-------------- Out/PREP acquiring started ---------- ";
        break;
    case q1state::kGainFlow:
    case q1state::kDefectFlow:
        type = q1acq::TemplateImageType(state == static_cast<int32_t>(q1state::kGainFlow), acq2);
        text = "-------------- Out//PREP acquiring started ---------- ";
        break;
    default: return;
    }
    if (IImageComposer* composer = Composer()) composer->ClearAll();
    Flows().ImageChannel().RestartFrameCount();
    // The answers parked before the push (the push among them) belong to
    // no task of the acquisition; those that follow it, the exposure's delay
    // answer first, are its own and are kept.
    Responses().Clear();
    SetAcquisition(q1acq::kModePanelStarted, type);
    PostWithData(q1msg::kMsgStartAcquisition, q1acq::kModePanelStarted, static_cast<uint32_t>(type));
    if (CLog* log = Log()) log->info("%s", text);
}

} // namespace q1
