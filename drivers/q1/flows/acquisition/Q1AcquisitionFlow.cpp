// The acquisition flow's actions, its step wait and the panel's acquisition
// words (Q1AcquisitionFlow.h).
//
// Threads: the machine's, but HandleAcquisitionWord and
// OnPanelStartedAcquisition on the receive thread. The receive thread
// assembles the frames and posts kMsgFrameComplete; what is read of it here is atomic or
// taken under the image channel's frame-end lock.
#include "drivers/q1/flows/acquisition/Q1AcquisitionFlow.h"

#include "catalogue/CatalogueIds.h"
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
#include "framework/images/IImageComposer.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_acquisition_flow {

using namespace q1msg;

constexpr uint8_t kAckOk = 0x80;
constexpr uint8_t kAckRefused = 0x87;
constexpr uint8_t kAckExposureFault = 0x89;
constexpr int32_t kTimeoutCode = 24;
constexpr int32_t kNotStartedCode = 22;
constexpr int32_t kNoSubFrameCode = 21;
constexpr int32_t kStartRefusedCode = 1011;
constexpr int32_t kInvalidModeCode = 7;
constexpr int32_t kCorrectionFailedCode = 3001;
constexpr int32_t kClearFirstLimitMs = 20000;
constexpr int32_t kClearSecondExtraMs = 24000;
constexpr int32_t kProhibitLimitMs = 10000;
constexpr int32_t kEnableLimitMs = 4000;
constexpr int32_t kDelayExtraMs = 4000;
constexpr int32_t kGrabberImageLimitMs = 4999;
constexpr int32_t kRetransferExtraMs = 2000;
constexpr uint32_t kAcquireStopPauseMs = 200;

enum Mode : int32_t {
    kSingle = 1,
    kPrepAcquire = 2,
    kAcq2 = 3,
    kInnerTrigger = 4,
    kPanelStarted = 5,
    kBufferedSubFrame = 6,
    kContinuous = 7,
};

/// The command whose answers the start's steps wait for, by mode: each
/// mode waits for the command it sent.
uint8_t StartCommand(int32_t mode)
{
    switch (mode) {
    case kPrepAcquire: return kQ1CmdPrepAcq;
    case kAcq2: return kQ1CmdAcqAcq;
    case kInnerTrigger: return kQ1CmdClear;
    default: return kQ1CmdSingleAcq;
    }
}

bool SetsCorrectOption(int32_t type)
{
    return type == 1 || type == 2 || type == 4 || type == 5 || type == 7 || type == 15;
}

/// The offset flow's dark frames: the flow's own messages (kMsgOffsetGenerated,
/// kMsgTemplateStepFailed, kMsgStartAcquisition) end or continue it, never the plug-in's answer to
/// one of its frames.
bool IsOffsetDarkFrame(int32_t type) { return type == 10 || type == 16 || type == 17; }

/// The data words of the acquisition commands' answers and notices.
constexpr uint16_t kExposureWindowOpen = 0xA500;
constexpr uint16_t kExposureWindowClosed = 0x5A00;

/// The acquisition mode and types of an acquisition the panel started.
constexpr int32_t kPanelStartedMode = 5;
constexpr int32_t kPanelStartedType = 5;
constexpr int32_t kPanelStartedAcq2Type = 15;
constexpr int32_t kGainFlowType = 11;
constexpr int32_t kDefectFlowType = 13;
/// Added to a template flow's type in the two-frame (Acq2) flow.
constexpr int32_t kAcq2TypeOffset = 7;

/// Acquisition types whose frames are dark or template frames: the panel's
/// exposure notices are not passed on while they are taken.
bool MutesExposureNotices(int32_t type)
{
    return type == 9 || type == 10 || type == 12 || type == 14 || type == 16 || type == 17;
}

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
    {.name = "Clear", .step = 1, .answer = q2wait::SuccessTo(kQ1CmdClear),
     .limit = q2wait::Exactly(q1_acquisition_flow::kClearFirstLimitMs),
     .silence = {.ops = {q2wait::Done(),
                         q2wait::Write(LogLevel::Debug, "Clearing: Wait Clear ACK EXP_PROHIBIT timeout, total time %d ms",
                                           q2::Q2LogArgs::kLimit),
                         q2wait::Fail(q1_acquisition_flow::kTimeoutCode), q2wait::ToState(ids::Enm_State_Ready)},
                 .result = 1},
     .error = {},
     .success = {.ops = {q2wait::Drop()}, .result = 0}},
    {.name = "Clear", .step = 2, .answer = q2wait::SuccessTo(kQ1CmdClear), .limit = q2wait::ExactlyWait(),
     .silence = {.ops = {q2wait::Done(), q2wait::Fail(q1_acquisition_flow::kTimeoutCode),
                         q2wait::ToState(ids::Enm_State_Ready)},
                 .result = 1},
     .error = {},
     .success = {.ops = {q2wait::Clear(), q2wait::ToState(ids::Enm_State_Ready), q2wait::Succeed()}, .result = 1}}};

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
    SetAcquisition(mode, type);
    MarkBusy();
    // The panel's own start cleared the answers on the receiving thread when
    // its notice came: clearing here as well would drop the delay answer
    // that follows the notice whenever it is taken before this thread runs.
    if (mode != kPanelStarted) Responses().Clear();
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    images.ResetRetransfer();
    images.BeginAcquisition(mode == kBufferedSubFrame);
    m_totalTimeoutReported.store(false, std::memory_order_relaxed);
    CLog* log = Log();
    IImageComposer* composer = Composer();

    if (mode == kBufferedSubFrame) {
        if (composer == nullptr || !composer->IsInUse()) {
            PostWithData(kMsgAcquisitionFailed, kNoSubFrameCode, 0);
            if (log != nullptr) log->alarm("Start handle sub-frame failed, sub-frame not in buffer");
            return 1;
        }
        images.OnFrameEnd();
    } else if (mode != kPanelStarted) {
        if (composer != nullptr) composer->ClearAll();
        images.RestartFrameCount();
    }
    if (mode < kSingle || mode > kContinuous) {
        FailTask(kInvalidModeCode);
        MarkReady();
        if (log != nullptr) log->alarm("Start acquisition failed, specified process invalied");
        return 0;
    }
    if (mode == kContinuous) {
        CQ1RequestT<kQ1CmdContinuousAcq> start;
        SendCmd(start);
    }
    if (SetsCorrectOption(type)) {
        if (IFpdCalibration* calibration = Calibration()) {
            const int32_t result = calibration->SetCorrectOption(ReadAttrInt(ids::Attr_CurrentCorrectOption));
            if (result != 0) {
                FailTask(result);
                MarkReady();
                return 0;
            }
        }
    } else if (type == 10 || type == 16) {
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
    if (mode != kContinuous) {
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

int32_t CQ1AcquisitionFlow::WaitAcquireStep(int32_t expected)
{
    using namespace q1_acquisition_flow;
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    StepTracker& steps = Steps();
    const int32_t mode = AcquisitionMode();
    const auto advance = [&steps](int32_t next) {
        steps.step.store(next, std::memory_order_relaxed);
        steps.stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    };
    const int32_t step = steps.step.load(std::memory_order_relaxed);
    const uint8_t startCmd = StartCommand(mode);
    uint8_t ack = 0;

    if (step == 1) {
        advance(2);
        switch (mode) {
        case kSingle: {
            CQ1RequestT<kQ1CmdSingleAcq> request;
            SendCmd(request);
            break;
        }
        case kPrepAcquire:
        case kAcq2: {
            if (Flows().Templates().TakeSyncBox())
                m_delayTime.store(static_cast<uint16_t>(ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime)),
                                  std::memory_order_relaxed);
            if (mode == kPrepAcquire) {
                CQ1Request_PrepAcq request(DelayTime());
                SendCmd(request);
            } else {
                CQ1Request_AcqAcq request(DelayTime());
                SendCmd(request);
            }
            break;
        }
        case kInnerTrigger: {
            CQ1RequestT<kQ1CmdClear> request;
            SendCmd(request);
            break;
        }
        case kPanelStarted:
            WriteAttrInt(ids::Attr_CurrentTask, ids::Cmd_StartAcq);
            FireEvent(ids::Evt_TaskStartedByDetector, ids::Cmd_StartAcq);
            break;
        default: break;
        }
        return 0;
    }
    const bool exposureSteps = mode == kPrepAcquire || mode == kInnerTrigger;
    if (step == 2) {
        if (!(exposureSteps || mode == kAcq2)) {
            advance(3);
        } else if (GetAck(startCmd, ack) && ack == kAckOk) {
            advance(3);
            d.DropAnswer(startCmd);
            return 0;
        } else {
            if (static_cast<int32_t>(platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed))) >= kProhibitLimitMs)
                FailAcquireWait(kTimeoutCode, "Acquiring: wait ACK (ExpProhibit) timeout = %d ms", kProhibitLimitMs,
                                false);
            return 0;
        }
    }
    if (steps.step.load(std::memory_order_relaxed) == 3) {
        if (!exposureSteps) {
            advance(4);
        } else if (GetAck(startCmd, ack) && ack == kAckOk) {
            advance(4);
            d.DropAnswer(startCmd);
            return 0;
        } else {
            if (static_cast<int32_t>(platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed))) >= kEnableLimitMs)
                FailAcquireWait(kTimeoutCode, "Acquiring: wait ACK (ExpEnable) timeout = %d ms", kEnableLimitMs, false);
            return 0;
        }
    }
    if (steps.step.load(std::memory_order_relaxed) == 4) {
        if (mode == kBufferedSubFrame || mode == kContinuous) {
            advance(5);
        } else if (GetAck(startCmd, ack) && (ack == kAckOk || ack == kAckRefused || ack == kAckExposureFault)) {
            advance(5);
            if (ack != kAckOk) PostWithData(kMsgAcquisitionFailed, kStartRefusedCode, 0);
            return 0;
        } else {
            int32_t limit = ReadAttrInt(ids::Attr_UROM_AcquireDelayTime) + ReadAttrInt(ids::Attr_UROM_SetDelayTime) +
                            ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime) + kDelayExtraMs;
            const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
            if (trigger == ids::Enm_TriggerMode_Inner || trigger == ids::Enm_TriggerMode_Soft)
                limit += ReadAttrInt(ids::Attr_UROM_ExpWindowTime);
            const int32_t elapsed = static_cast<int32_t>(platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)));
            if (elapsed >= limit)
                FailAcquireWait(kTimeoutCode, "Acquiring: wait 'delay time' timeout = %d ms", elapsed, false);
            return 0;
        }
    }
    const int32_t gap = ReadAttrInt(ids::Cfg_ImagePacketGapTimeout);
    IImageComposer* composer = Composer();
    if (steps.step.load(std::memory_order_relaxed) == 5) {
        const int32_t elapsed = static_cast<int32_t>(platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)));
        IFpdConnection* connection = LinkConnection();
        if (connection != nullptr && connection->HasAcquireControl()) {
            if (elapsed > kGrabberImageLimitMs) {
                advance(6);
                FailAcquireWait(kTimeoutCode, "Acquiring: wait image timeout = %d ms", elapsed, true);
            }
            return 0;
        }
        int32_t limit = ReadAttrInt(ids::Attr_UROM_AcquireDelayTime) + ReadAttrInt(ids::Attr_UROM_SetDelayTime) + gap +
                        ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime) + kDelayExtraMs;
        if (mode == kContinuous) limit += ReadAttrInt(ids::Attr_UROM_SequenceIntervalTime);
        if (composer != nullptr && composer->IsInUse()) {
            advance(6);
        } else {
            if (elapsed >= limit)
                FailAcquireWait(kTimeoutCode, "Acquiring: wait orignal image data start timeout = %d ms", elapsed,
                                true);
            return 0;
        }
    }
    if (steps.step.load(std::memory_order_relaxed) == 6) {
        if (!InAcq2Flow() || images.FramesStarted() > 1) {
            advance(7);
        } else {
            const int32_t limit = ReadAttrInt(ids::Attr_UROM_AcquireDelayTime) +
                                  ReadAttrInt(ids::Attr_UROM_SetDelayTime) + gap +
                                  ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime) + kDelayExtraMs;
            const int32_t elapsed = static_cast<int32_t>(platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)));
            if (elapsed >= limit)
                FailAcquireWait(kTimeoutCode, "Acquiring: wait the second image data start timeout = %d ms", elapsed,
                                true);
            return 0;
        }
    }
    // The end of the frame.
    switch (images.Retransfer().State()) {
    case kRetransIdle: {
        const int32_t quiet = static_cast<int32_t>(platform::TicksSince(images.LastPacketTick()));
        // Only a frame the composer holds can end: without one, the frame
        // end would log a failed pick at every tick.
        if (images.FramesStarted() >= expected && mode != kContinuous && quiet > gap && composer != nullptr &&
            composer->IsInUse()) {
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
    default: break;
    }
    return 0;
}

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
    if (type < 1 || type > 21 || type == 6 || type == 8) return 0;
    switch (type) {
    case 7: {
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
    case 15:
    case 16:
    case 18:
    case 20: {
        images.CorrectCurrentImage();
        const uint32_t next = type == 15 ? 3 : type == 16 ? 17 : type == 18 ? 19 : 21;
        PostWithData(kMsgStartAcquisition, kBufferedSubFrame, next);
        return 0;
    }
    case 10:
    case 17: Flows().Templates().ContinueOffsetGeneration(type); return 0;
    default: images.CorrectCurrentImage(); return 0;
    }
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
    if (IsOffsetDarkFrame(AcquisitionType())) return 0;
    // A counted stream ends once the plug-in has answered for all of its
    // frames: the correction of an earlier frame can report while the last
    // one is in kImageReceived, and ending then would hand the last image on
    // after the task's end.
    if (AcquisitionType() == 7 && !StreamAnswered()) return 0;
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    images.MarkImagesDelivered();
    MarkReady();
    // A stream that lost frames (each reported with Evt_ImageAbandoned, on
    // the wire or in the plug-in) does not end as a plain success, nor does
    // a two-frame image whose first sub-frame's correction failed.
    if (AcquisitionType() == 7 && images.FramesLostSinceStart())
        FailTask(fpd::kFrameLost);
    else if (AcquisitionType() != 7 && images.CorrectionFailed())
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
    if (IsOffsetDarkFrame(AcquisitionType())) return 0;
    if (AcquisitionType() == 7) return OnImageDelivered();
    MarkReady();
    FailTask(kCorrectionFailedCode);
    return 1;
}

int32_t CQ1AcquisitionFlow::OnAcquireFailed()
{
    using namespace q1_acquisition_flow;
    const int32_t type = AcquisitionType();
    const uint32_t code = CurrentMessage().Data();
    if (type == 7) {
        CQ1RequestT<kQ1CmdStopAcq> stop;
        SendCmd(stop);
    }
    Flows().ImageChannel().MarkImagesDelivered();
    switch (type) {
    case 6:
    case 8: return 0;
    case 10:
    case 16:
    case 17: PostWithData(kMsgTemplateStepFailed, code, 0); return 0;
    case 11:
    case 12:
    case 18:
    case 19: PostWithData(kMsgGainImageFailed, code, 0); return 0;
    case 13:
    case 14:
    case 20:
    case 21: PostWithData(kMsgDefectImageFailed, code, 0); return 0;
    default:
        MarkReady();
        FailTask(static_cast<int32_t>(code));
        return 1;
    }
}

int32_t CQ1AcquisitionFlow::StopAcquire()
{
    using namespace q1_acquisition_flow;
    const int32_t state = MachineState();
    const int32_t mode = AcquisitionMode();
    const bool acquiring = state == static_cast<int32_t>(q1state::kAcquiring) ||
                           state == static_cast<int32_t>(q1state::kImageReceived);
    IImageComposer* composer = Composer();
    if (acquiring && mode == kContinuous) {
        CQ1RequestT<kQ1CmdStopAcq> stop;
        SendCmd(stop);
        if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
        if (composer != nullptr) composer->ClearAll();
        MarkReady();
    } else if (state == static_cast<int32_t>(q1state::kAcquiring) && mode == kInnerTrigger &&
               Steps().step.load(std::memory_order_relaxed) <= 3) {
        if (Steps().step.load(std::memory_order_relaxed) == 3) {
            CQ1RequestT<kQ1CmdStopInnerAcq> stop;
            SendCmd(stop);
        }
        MarkReady();
    } else if (d.State.Get() == ids::Enm_State_Ready) {
        Flows().ImageChannel().SyncAfterImages();
        CQ1RequestT<kQ1CmdStopAcq> stop;
        SendCmd(stop);
        platform::Sleep(kAcquireStopPauseMs);
        if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
        if (composer != nullptr) composer->ClearAll();
    }
    if (ReadAttrInt(ids::Attr_CurrentTask) > 0) CancelTask();
    return 1;
}

// ---------------------------------------------------------------------------
// The panel's acquisition words (the receive thread)

void CQ1AcquisitionFlow::HandleAcquisitionWord(const CQ1Response& response, int32_t state)
{
    using namespace q1_acquisition_flow;
    const bool muted =
        state == static_cast<int32_t>(q1state::kAcquiring) && MutesExposureNotices(AcquisitionType());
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
    const bool acq2 = ReadAttrInt(ids::Attr_UROM_PrepCapMode) == 1 &&
                      ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Prep;
    int32_t type = 0;
    const char* text = nullptr;
    switch (state) {
    case q1state::kReady:
        type = acq2 ? kPanelStartedAcq2Type : kPanelStartedType;
        text = "-------------- Out/PREP acquiring started ---------- ";
        break;
    case q1state::kGainFlow:
    case q1state::kDefectFlow:
        type = (state == static_cast<int32_t>(q1state::kGainFlow) ? kGainFlowType : kDefectFlowType) +
               (acq2 ? kAcq2TypeOffset : 0);
        text = "-------------- Out//PREP acquiring started ---------- ";
        break;
    default: return;
    }
    if (IImageComposer* composer = Composer()) composer->ClearAll();
    Flows().ImageChannel().RestartFrameCount();
    // The answers parked before the notice (the notice among them) belong to
    // no task of the acquisition; those that follow it, the exposure's delay
    // answer first, are its own and are kept.
    Responses().Clear();
    SetAcquisition(kPanelStartedMode, type);
    PostWithData(q1msg::kMsgStartAcquisition, kPanelStartedMode, static_cast<uint32_t>(type));
    if (CLog* log = Log()) log->info("%s", text);
}

} // namespace q1
