// The acquisition flow's actions and step waits (Q2AcquisitionFlow.h).
#include "drivers/q2/flows/acquisition/Q2AcquisitionFlow.h"

#include <algorithm>
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/shared/calibration/CorrectionsInFlight.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "drivers/q2/modes/SequenceAcquire.h"
#include "drivers/q2/codecs/status/StatusItemRequests.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "fpd/FpdResult.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

using namespace q2msg;

/// Attr_CurrentCorrectOption's software post-offset bit.
constexpr int32_t kCorrectSwPostOffset = 0x20000;
/// The first answer of a timed start may come this long after the request.
constexpr int32_t kFirstAnswerWaitMs = 3000;
constexpr int32_t kAnswerWaitMs = 6000;
constexpr int32_t kDefaultFinishWaitMs = 30000;
constexpr int32_t kLongFinishWaitMs = 500000;
constexpr int32_t kSequenceAckWaitMs = 10000;
constexpr int32_t kWindowCloseWaitMs = 15000;
constexpr int32_t kSequenceStopSilenceMs = 6000;
constexpr int32_t kSequenceIntervalMarginMs = 3000;
constexpr uint32_t kCycleKeepAliveMs = 180000;
constexpr uint32_t kPanelBusyLimitMs = 270000;
constexpr int32_t kSettleDelayMs = 3000;
constexpr int32_t kRetrieveSettleDelayMs = 500;
/// The largest delay the panel takes; one more is sent as this.
constexpr int32_t kDelayLimit = 42240;
/// The polls of the self-capture switch before ACQ2 (products 45 and 60).
constexpr uint32_t kSelfCapturePollMs = 10;
constexpr uint32_t kSelfCaptureWaitMs = 6000;

/// The delay as the timed commands carry it: 42,240 goes as 42,239, and no
/// delay at all as 1.
uint16_t WireDelay(int32_t delay)
{
    if (delay == kDelayLimit) return static_cast<uint16_t>(kDelayLimit - 1);
    if (delay <= 0) return 1;
    return static_cast<uint16_t>(std::min(delay, 0xFFFF));
}

} // namespace


bool CQ2AcquisitionFlow::IsCycleAcquisition()
{
    return ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Inner &&
           ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq;
}

// --- The waits' descriptors -------------------------------------------------
//
// An acquisition step that ends badly posts kMsgCycleExposureTimeout and
// fails the task: with the
// panel's code, or with 24 after logging the time against the step's limit.
// The timed starts' answers are removed as they come, so that the next step
// waits for a further answer to the same command.

namespace {

using Wait = CQ2AcquisitionFlow::Waits::Wait;
using End = drv::StepEnd<CQ2AcquisitionFlow>;

constexpr End kAcqSilence{.ops = {kWaitAckLineToLimit, stepwait::Post(kMsgCycleExposureTimeout),
                                   stepwait::Fail(fpd::kResponseTimeout)},
                           .result = 0};
constexpr End kAcqError{.ops = {stepwait::Post(kMsgCycleExposureTimeout), stepwait::FailWithAnswer()}, .result = 0};
constexpr End kAcqErrorDropped{.ops = {stepwait::Drop(), stepwait::Post(kMsgCycleExposureTimeout), stepwait::FailWithAnswer()}, .result = 0};
constexpr End kDropped{.ops = {stepwait::Drop()}, .result = 0};
constexpr End kDroppedLast{.ops = {stepwait::Drop()}, .result = 1};

/// The first two answers of a timed start (prep, prep-single-time, ACQ2):
/// `second` ends the exchange.
constexpr Wait FirstAnswer(const char* name, uint8_t cmd)
{
    return {.name = name, .step = 1, .answer = stepwait::AnswerTo(cmd), .limit = stepwait::Within(kFirstAnswerWaitMs), .silence = kAcqSilence,
            .error = kAcqErrorDropped, .success = kDropped};
}
constexpr Wait SecondAnswer(const char* name, uint8_t cmd, End second)
{
    return {.name = name, .step = 2, .answer = stepwait::AnswerTo(cmd), .limit = stepwait::Within(kFirstAnswerWaitMs), .silence = kAcqSilence,
            .error = kAcqErrorDropped, .success = second};
}
/// The last answer of a timed start, within the exchange's wait.
constexpr Wait FinalAnswer(const char* name, uint8_t cmd)
{
    return {.name = name, .step = 3, .answer = stepwait::AnswerTo(cmd), .limit = stepwait::WithinWait(), .silence = kAcqSilence,
            .error = kAcqErrorDropped, .success = kDroppedLast};
}

} // namespace

const Wait CQ2AcquisitionFlow::Waits::kPrepAck[2] = {
    FirstAnswer("WaitPrepAck", Q2CMD_PREP),
    SecondAnswer("WaitPrepAck", Q2CMD_PREP, {.ops = {stepwait::Drop(), stepwait::Hook(&CQ2AcquisitionFlow::PrepAcknowledged)}, .result = 1}),
};
const Wait CQ2AcquisitionFlow::Waits::kSingleAcqAck{
    .name = "WaitSingleAcqAck", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_SINGLE), .limit = stepwait::WithinWait(), .silence = kAcqSilence,
    .error = kAcqError, .success = {.result = 1}};
const Wait CQ2AcquisitionFlow::Waits::kPrepSingleTimeAck[2] = {
    FirstAnswer("WaitPrepSingleTimeAck", Q2CMD_PREP_SINGLE_TIME),
    SecondAnswer("WaitPrepSingleTimeAck", Q2CMD_PREP_SINGLE_TIME,
                 {.ops = {stepwait::Drop(), stepwait::Call(&CQ2AcquisitionFlow::MarkPendingImageOfPlainMode)}, .result = 1}),
};
const Wait CQ2AcquisitionFlow::Waits::kPrepSingleTimeEnd = FinalAnswer("WaitPrepSingleTimeEnd", Q2CMD_PREP_SINGLE_TIME);
const Wait CQ2AcquisitionFlow::Waits::kAcq2Ack[2] = {
    FirstAnswer("WaitAcq2Ack", Q2CMD_ACQ2),
    SecondAnswer("WaitAcq2Ack", Q2CMD_ACQ2,
                 {.ops = {stepwait::Drop(), stepwait::Call(&CQ2AcquisitionFlow::MarkPendingImageOfPlainMode)}, .result = 1}),
};
const Wait CQ2AcquisitionFlow::Waits::kAcq2End = FinalAnswer("WaitAcq2End", Q2CMD_ACQ2);
const Wait CQ2AcquisitionFlow::Waits::kAcq2PreExpAck[3] = {
    FirstAnswer("WaitAcq2PreExpAck", Q2CMD_ACQ2_PREEXP),
    SecondAnswer("WaitAcq2PreExpAck", Q2CMD_ACQ2_PREEXP, kDropped),
    FinalAnswer("WaitAcq2PreExpAck", Q2CMD_ACQ2_PREEXP),
};
const Wait CQ2AcquisitionFlow::Waits::kExposureWindowClose{
    .name = "WaitExposureWindowClose",
    .step = 1,
    .answer = stepwait::AnswerTo(Q2CMD_EXPOSURE_WINDOW_CLOSE),
    .limit = stepwait::Within(kWindowCloseWaitMs),
    .silence = {.ops = {stepwait::FailWith(&CQ2AcquisitionFlow::FailStopTask, fpd::kResponseTimeout), stepwait::Call(&CQ2AcquisitionFlow::PostWindowCloseFailed),
                        stepwait::Fail(fpd::kResponseTimeout)},
                .result = 0},
    .error = {.ops = {stepwait::Call(&CQ2AcquisitionFlow::PostWindowCloseFailed), stepwait::FailWithAnswer()}, .result = 0},
    .success = {.ops = {stepwait::Call(&CQ2AcquisitionFlow::EndStoppedShot), stepwait::Succeed(),
                        stepwait::ToState(ids::Enm_State_Ready)},
                .result = 1},
};
const Wait CQ2AcquisitionFlow::Waits::kSequenceAck{
    .name = "WaitSequenceAck",
    .step = 1,
    .answer = stepwait::AnswerTo(Q2CMD_SEQUENCE),
    .limit = stepwait::Within(kSequenceAckWaitMs),
    .silence = {.ops = {stepwait::Post(kMsgSequenceAckFailed), stepwait::Call(&CQ2AcquisitionFlow::InstallDefaultMode),
                        kWaitAckLineToLimit, stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Post(kMsgSequenceAckFailed), stepwait::Call(&CQ2AcquisitionFlow::InstallDefaultMode), stepwait::FailWithAnswer(),
                      stepwait::ToState(ids::Enm_State_Ready)},
              .result = 0},
    .success = {.result = 1},
};



// --- The start ----------------------------------------------------------------

int32_t CQ2AcquisitionFlow::StartAcquisition()
{
    if (d.Capabilities().IsExpModeContinuous()) {
        Post(kMsgForceContinuousAcq);
        return 0;
    }
    switch (ReadAttrInt(ids::Attr_UROM_TriggerMode)) {
    case ids::Enm_TriggerMode_Inner:
        Post(d.Capabilities().IsAcq2Mode(true) ? kMsgAcq2 : kMsgClear);
        d.Flows().ImageChannel().SetImageWaitMs(ReadAttrInt(ids::Attr_UROM_ExpWindowTime) + kDefaultFinishWaitMs);
        return 1;
    case ids::Enm_TriggerMode_Soft:
        Post(kMsgForceSingleAcq);
        d.Flows().ImageChannel().SetImageWaitMs(kDefaultFinishWaitMs);
        return 1;
    case ids::Enm_TriggerMode_FreeSync:
        Post(kMsgClearAcq);
        d.Flows().ImageChannel().SetImageWaitMs(ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime) + kDefaultFinishWaitMs);
        return 1;
    default:
        FailTask(fpd::kNotFound);
        return 0;
    }
}

// --- Prep ---------------------------------------------------------------------

int32_t CQ2AcquisitionFlow::SendPrep()
{
    GiveUpEarlierFrames();
    CQ2Request_Prep request;
    return StartRequest(request, kAnswerWaitMs, nullptr);
}

int32_t CQ2AcquisitionFlow::WaitPrepAck() { return StepWaits().Run(*this, Waits::kPrepAck).result; }

int32_t CQ2AcquisitionFlow::PrepAcknowledged(const drv::StepCheck&)
{
    Shared().acqTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    if (trigger == ids::Enm_TriggerMode_Soft || trigger == ids::Enm_TriggerMode_Prep)
        Post(kMsgExposureTimeout);
    else if (IsOneOf(CurrentModeId(), {1, 2}))
        Shared().pendingImageMark.store(true, std::memory_order_relaxed);
    return 1;
}

int32_t CQ2AcquisitionFlow::WaitSingleEnd()
{
    uint32_t result = 0;
    const bool answered =
        (Link().Ack(Q2CMD_SINGLE, result) && result == 0) || (Link().Ack(Q2CMD_PREP, result) && result == 0);
    if (answered) {
        if (Link().Seam().drop) {
            Link().Seam().drop(Q2CMD_SINGLE);
            Link().Seam().drop(Q2CMD_PREP);
        } else {
            Link().Responses().Clear();
        }
        Post(kMsgInnerExposureTimeout);
    }
    const uint32_t now = platform::GetTickCount();
    if (IsCycleAcquisition() && now - Shared().acqTick.load(std::memory_order_relaxed) > kCycleKeepAliveMs &&
        ReadAttrInt(ids::Attr_State) != ids::Enm_State_Unknown) {
        Shared().acqTick.store(now, std::memory_order_relaxed);
        CQ2Request_ReadLivingTime keepAlive;
        Link().Send(keepAlive);
    }
    if (ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync) {
        const int32_t limit = StepWaits().SubjoinDelayMs() +
                              2 * ReadAttrInt(ids::Attr_UROM_SetDelayTime);
        if (static_cast<int64_t>(now - m_exposureWaitTick.load(std::memory_order_relaxed)) > limit) {
            Post(kMsgExposureTimeout);
            StepWaits().FailStep(fpd::kTaskTimeout);
        }
    }
    return 0;
}

int32_t CQ2AcquisitionFlow::FinishSingle()
{
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    if (trigger != ids::Enm_TriggerMode_Soft && trigger != ids::Enm_TriggerMode_Prep) return 1;
    SucceedTask();
    const int32_t mode = CurrentModeId();
    if (mode == kModeGainTemplate) {
        Post(kMsgResumeGain);
        return 0;
    }
    if (mode == kModeDefectTemplate) {
        Post(kMsgResumeDefect);
        return 0;
    }
    MarkReady();
    return 1;
}

// --- Single -------------------------------------------------------------------

int32_t CQ2AcquisitionFlow::SendSingleAcq()
{
    GiveUpEarlierFrames();
    const bool longFinish = InFamily(Q2Family::kLongSoftExposure, ReadAttrInt(ids::Attr_UROM_ProductNo)) &&
                            ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Soft;
    d.Flows().ImageChannel().SetImageWaitMs(longFinish ? kLongFinishWaitMs : kDefaultFinishWaitMs);
    CQ2Request_SingleAcq request;
    if (StartRequest(request, kAnswerWaitMs, nullptr) == 0) return 0;
    Shared().singleAcqAckStep.store(kAcqAckNone, std::memory_order_relaxed);
    return 1;
}

int32_t CQ2AcquisitionFlow::WaitSingleAcqAck() { return StepWaits().Run(*this, Waits::kSingleAcqAck).result; }

// --- Prep-single-time ---------------------------------------------------------

int32_t CQ2AcquisitionFlow::SendPrepSingleTime()
{
    GiveUpEarlierFrames();
    const int32_t delay = InFamily(Q2Family::kExposureDelayFromRom, ReadAttrInt(ids::Attr_UROM_ProductNo))
                              ? ReadAttrInt(ids::Attr_UROM_SetDelayTime)
                              : ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
    const uint16_t wire = WireDelay(delay);
    // The exchange's wait is the delay plus the first answer's margin.
    d.SetExposureDelay(wire, kFirstAnswerWaitMs);
    CQ2Request_PrepSingleTime request(wire);
    if (StartRequest(request, CQ2StepWaits::kKeepWait, nullptr) == 0) return 0;
    Shared().singleAcqAckStep.store(kAcqAckNone, std::memory_order_relaxed);
    return 1;
}

int32_t CQ2AcquisitionFlow::WaitPrepSingleTimeAck()
{
    return StepWaits().Run(*this, Waits::kPrepSingleTimeAck).result;
}

int32_t CQ2AcquisitionFlow::WaitPrepSingleTimeEnd()
{
    const drv::StepRun run = StepWaits().Run(*this, Waits::kPrepSingleTimeEnd);
    if (run.check.outcome == drv::StepOutcome::kWaiting && d.IsFreeSyncBusy()) return 1;
    return run.result;
}

// --- ACQ2 and the pre-exposure -------------------------------------------------

int32_t CQ2AcquisitionFlow::SendAcq2Request(bool preExposure)
{
    GiveUpEarlierFrames();
    MarkBusy();
    Link().Responses().Clear();
    if (InFamily(Q2Family::kSelfCaptureSwitch, ReadAttrInt(ids::Cfg_ProductNo))) {
        CQ2Request_SelfCaptureEnable enable(true);
        if (!Link().Send(enable)) {
            StepWaits().FailStep(fpd::kTaskTimeout);
            return 0;
        }
        // The panel switches self-capture on before it takes the request.
        const uint32_t start = platform::GetTickCount();
        while (platform::TicksSince(start) < kSelfCaptureWaitMs && !d.IsBeingDestroyed()) {
            uint32_t result = 0;
            if (Link().Ack(Q2CMD_PROCESS_ON_OFF, result)) {
                if (result != 0) {
                    StepWaits().FailStep(static_cast<int32_t>(result));
                    return 0;
                }
                break;
            }
            platform::Sleep(kSelfCapturePollMs);
        }
        const uint32_t cleanupMs = static_cast<uint32_t>(std::max(0, ReadAttrInt(ids::Cfg_CleanupProcessTime)));
        const uint32_t cleanupStart = platform::GetTickCount();
        while (platform::TicksSince(cleanupStart) < cleanupMs && !d.IsBeingDestroyed()) platform::Sleep(kSelfCapturePollMs);
    }
    Link().ResetAckState();
    const bool romDelay =
        !preExposure && InFamily(Q2Family::kExposureDelayFromRom, ReadAttrInt(ids::Attr_UROM_ProductNo));
    const int32_t delay =
        romDelay ? ReadAttrInt(ids::Attr_UROM_ExpWindowTime) : ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
    const uint16_t wire = WireDelay(delay);
    d.SetExposureDelay(wire, kAnswerWaitMs);
    bool sent = false;
    if (preExposure) {
        CQ2Request_Acq2PreExp request(wire);
        sent = Link().Send(request);
    } else {
        CQ2Request_AcqAcq request(wire);
        sent = Link().Send(request);
    }
    if (!sent) {
        StepWaits().FailStep(fpd::kTaskTimeout);
        return 0;
    }
    Shared().acqAckStep.store(kAcqAckNone, std::memory_order_relaxed);
    return 1;
}

int32_t CQ2AcquisitionFlow::SendAcq2() { return SendAcq2Request(false); }

int32_t CQ2AcquisitionFlow::SendAcq2PreExp() { return SendAcq2Request(true); }

int32_t CQ2AcquisitionFlow::WaitAcq2Ack() { return StepWaits().Run(*this, Waits::kAcq2Ack).result; }

int32_t CQ2AcquisitionFlow::WaitAcq2End() { return StepWaits().Run(*this, Waits::kAcq2End).result; }

int32_t CQ2AcquisitionFlow::WaitAcq2PreExpAck()
{
    return StepWaits().Run(*this, Waits::kAcq2PreExpAck).result;
}

// --- Receiving and the end --------------------------------------------------------

int32_t CQ2AcquisitionFlow::BeginReceiving()
{
    MarkBusy();
    return 1;
}

int32_t CQ2AcquisitionFlow::WaitAcquisitionEnd()
{
    const uint32_t now = platform::GetTickCount();
    const int32_t finishMs = d.Flows().ImageChannel().ImageWaitMs();
    if (static_cast<int64_t>(now - Shared().lastImagePacketTick.load(std::memory_order_relaxed)) > finishMs) {
        Shared().lastImagePacketTick.store(now, std::memory_order_relaxed);
        if (CLog* log = Log()) log->info("CDetectorQ2::Acquiring: No finish signal timeout: %d", finishMs);
        Post(kMsgAcquisitionTimeout);
    }
    uint32_t result = 0;
    if (Link().Ack(Q2CMD_ASYNC_CMD_FINISH, result)) {
        Link().Drop(Q2CMD_ASYNC_CMD_FINISH);
        Post(kMsgPanelFinished);
    }
    return 0;
}

int32_t CQ2AcquisitionFlow::EnterAcquiring()
{
    Shared().settleDelayMs.store(kSettleDelayMs, std::memory_order_relaxed);
    MarkBusy();
    const int32_t cmd = CurrentTask();
    if (cmd == ids::Cmd_StopAcq) FailTask(fpd::kStateError);
    if (IsOneOf(cmd, {ids::Cmd_RetrieveFreshStitchingImages, ids::Cmd_RetrieveFreshImages, ids::Cmd_GetImageByImageID}))
        Shared().settleDelayMs.store(kRetrieveSettleDelayMs, std::memory_order_relaxed);
    return 1;
}

int32_t CQ2AcquisitionFlow::MarkExposureWaitEntry()
{
    m_exposureWaitTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

int32_t CQ2AcquisitionFlow::MarkAcqStoppedEntry()
{
    Shared().acqStoppedTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

// The end of a sequence: its frames counted, and how many it lost (0 when
// cut short: its task has ended, it has no result of its own left to give).
int32_t CQ2AcquisitionFlow::EndSequence(const std::function<bool()>& cut)
{
    // The finish follows the last frame at once; frames still waiting for
    // the image machine would be lost to a reset here. The image machine
    // takes its messages in order, so it hands them on first.
    CQ2ImageChannelFlow& channel = d.Flows().ImageChannel();
    const uint32_t run = channel.SequenceRun();
    PostImageWithData(q2imagemsg::kMsgSequenceEnded, run);
    // The end counts every frame: it waits (bounded) until the image
    // machine has closed the sequence and each frame has come back from
    // the calibration plug-in, to the client or reported lost. An end
    // before that would say 4 for a sequence whose last frames the
    // output then refuses.
    // When the wait runs out, each frame still in the plug-in is
    // reported lost now and counted; the sequence's frames still
    // waiting to be handed on are not handed on. None of them reaches
    // the client or a later acquisition.
    const bool settled = channel.AwaitSequenceSettled(run, drv::kCorrectionSettleMs, cut);
    // Cut short, the sequence's task has ended: what is left is given
    // up without a report.
    const bool cutShort = !settled && cut();
    if (cutShort) channel.GiveUpCutFrames();
    const int32_t givenUp = settled || cutShort ? 0 : channel.GiveUpUnsettledFrames();
    // The frames the plug-in failed were reported, and counted lost.
    channel.TakeCorrectionFailures();
    const int32_t received = channel.TakeSequenceFrames();
    const int32_t incomplete = channel.TakeSequenceIncomplete();
    // An incomplete frame is also reported once given up; one that a
    // reset took unreported still counts, and so does a sequence whose
    // frames did not all come back in time. A sequence cut short has
    // no result of its own left to give.
    const int32_t reportedLost = channel.TakeSequenceLost();
    const int32_t lostFrames = cutShort ? 0 : std::max({incomplete, reportedLost, settled ? 0 : 1});
    if (CLog* log = Log()) {
        log->info("CDetectorQ2::Sequence acquring summary, abandon: %d / receive: %d", incomplete, received);
        if (!settled && !cutShort)
            log->alarm("CDetectorQ2::Acquisition ended with %d frames not back from the calibration plug-in",
                       givenUp);
        if (lostFrames > 0) log->alarm("CDetectorQ2::Sequence acquisition lost %d frames", lostFrames);
    }
    return lostFrames;
}

int32_t CQ2AcquisitionFlow::EndAcquisition()
{
    Shared().pendingImageMark.store(true, std::memory_order_relaxed);
    const int32_t mode = CurrentModeId();
    const bool abortPending = Shared().calibAbortPending.load();
    // The end's waits below may last; a command that ends its task
    // meanwhile cuts them short, and the end's result goes to no other task.
    const EndTasks tasks = EndingTasks();
    const std::function<bool()> cut = [this, tasks] { return EndCut(tasks); };
    // Frames a sequence lost (incomplete at their end, or refused by the
    // output): the sequence then does not end as if it delivered them all.
    int32_t lostFrames = 0;
    switch (mode) {
    case kModeSequence:
        lostFrames = EndSequence(cut);
        break;
    case kModeOffsetTemplate:
        if (d.Capabilities().IsAcq2Mode(true))
            Post(kMsgAcq2OffsetNext);
        else if (ReadAttrInt(ids::Attr_UROM_TriggerMode) != ids::Enm_TriggerMode_FreeSync)
            Post(kMsgOffsetAcqNext);
        return 0;
    case kModeGainTemplate:
        SucceedTask();
        Post(kMsgResumeGain);
        return 0;
    case kModeDefectTemplate:
        SucceedTask();
        Post(kMsgResumeDefect);
        return 0;
    case kModeDynamicOffset:
        if (abortPending) return d.Flows().Templates().DynamicAbort();
        break;
    case kModeDynamicGain:
        if (abortPending) return d.Flows().Templates().DynamicAbort();
        Post(kMsgDynamicGainReady);
        return 0;
    case kModeDynamicDefect:
        if (abortPending) return d.Flows().Templates().DynamicAbort();
        Post(kMsgDynamicDefectReady);
        return 0;
    case kModeGridTemplate:
        SucceedTask();
        Post(kMsgResumeGrid);
        return 0;
    default:
        break;
    }
    // A single-image acquisition ends once the fate of its images is known:
    // one the plug-in failed (reported lost) fails it.
    const bool imageLost = mode != kModeSequence && SingleImageLost(cut);
    if (lostFrames > 0)
        ReportEnd(tasks, kTaskFailed, fpd::kFrameLost);
    else if (imageLost)
        ReportEnd(tasks, kTaskFailed, fpd::kCaliGeneralError);
    else
        ReportEnd(tasks, kTaskSucceeded, fpd::kOk);
    const bool unknown = ReadAttrInt(ids::Attr_State) == ids::Enm_State_Unknown;
    if (CurrentTask() == ids::Cmd_StitchingAcqOnce)
        ChangeState(unknown ? ids::Enm_State_Unknown : ids::Enm_State_Busy, false);
    else
        ChangeState(unknown ? ids::Enm_State_Unknown : ids::Enm_State_Ready, false);
    return 1;
}

void CQ2AcquisitionFlow::GiveUpEarlierFrames() { d.Flows().ImageChannel().GiveUpEarlierFrames(); }

void CQ2AcquisitionFlow::EndStoppedShot()
{
    // The shot's task ends with the stop: its frames still in the plug-in,
    // and those composed but not yet handed on, go with it unreported.
    CQ2ImageChannelFlow& channel = d.Flows().ImageChannel();
    channel.GiveUpCutFrames();
    channel.CloseToStoppedFrames();
}

CQ2AcquisitionFlow::EndTasks CQ2AcquisitionFlow::EndingTasks()
{
    const std::vector<TaskSlot> slots = Tasks().Slots();
    if (slots.empty()) return {};
    const TaskSlot& top = slots.back();
    if (TakesAnyTasksPlace(top.cmd)) return {.cut = true};
    if (top.cmd == ids::Cmd_StopAcq) return {slots.size() == 2 ? slots.front().id : 0, top.id};
    return {top.id, 0};
}

bool CQ2AcquisitionFlow::EndCut(const EndTasks& tasks)
{
    if (tasks.cut) return true;
    if (tasks.acquisition == 0 && tasks.stop == 0) return false;
    const bool acquisitionHeld = tasks.acquisition != 0 && Tasks().Holds(tasks.acquisition);
    const bool stopHeld = tasks.stop != 0 && Tasks().Holds(tasks.stop);
    return !acquisitionHeld && !stopHeld;
}

void CQ2AcquisitionFlow::ReportEnd(const EndTasks& tasks, int32_t type, int32_t code)
{
    const std::vector<TaskSlot> slots = Tasks().Slots();
    if (slots.empty()) return;
    const TaskSlot& top = slots.back();
    const bool stopOnIt = top.cmd == ids::Cmd_StopAcq &&
                          (top.id == tasks.stop || (slots.size() == 2 && slots.front().id == tasks.acquisition));
    if (stopOnIt) {
        d.Flows().ImageChannel().CloseToStoppedFrames();
        Tasks().TaskResultOf(top.id, kTaskSucceeded, fpd::kOk);
    } else if (top.id == tasks.acquisition) {
        Tasks().TaskResultOf(top.id, type, code);
    } else if (CLog* log = Log()) {
        log->info("CDetectorQ2::Acquisition ended after its task, result %d not reported", code);
    }
}

bool CQ2AcquisitionFlow::SingleImageLost(const std::function<bool()>& cut)
{
    // The finish follows the frames at once: the image machine takes its
    // messages in order, so the frames before the finish have been handed on
    // once it passes the mark, and each is then back from the calibration
    // plug-in when none is counted in.
    // When the wait runs out, each frame still in the plug-in is reported
    // lost now, and those still waiting to be handed on are not handed on:
    // the acquisition's images reach the client within its task or never.
    CQ2ImageChannelFlow& channel = d.Flows().ImageChannel();
    const uint32_t mark = channel.MarkAcquisitionEnd();
    const bool settled = channel.AwaitFramesSettled(mark, drv::kCorrectionSettleMs, cut);
    if (!settled && cut()) {
        // Its task has ended: what is left is given up without a report.
        channel.GiveUpCutFrames();
        channel.TakeCorrectionFailures();
        return false;
    }
    const int32_t givenUp = settled ? 0 : channel.GiveUpUnsettledFrames();
    const int32_t failed = channel.TakeCorrectionFailures();
    // An image whose fate is not known is not called delivered.
    if (!settled)
        if (CLog* log = Log())
            log->alarm("CDetectorQ2::Acquisition ended with %d frames not back from the calibration plug-in",
                       givenUp);
    return failed > 0 || !settled;
}

int32_t CQ2AcquisitionFlow::AcquisitionTimeout()
{
    const std::vector<TaskSlot> slots = Tasks().Slots();
    const bool stopOnTop = !slots.empty() && slots.back().cmd == ids::Cmd_StopAcq;
    const int32_t mode = CurrentModeId();
    const bool templateRun = IsOneOf(mode, {kModeOffsetTemplate, kModeGainTemplate, kModeDefectTemplate, kModeGridTemplate});
    if (stopOnTop && !templateRun) {
        // A stop that could not close the exposure window is still on the
        // acquisition: the acquisition is over, so the stop has done its
        // work. It succeeds, and its end cancels the acquisition below it;
        // neither is left registered, and what the shot left is given up.
        EndStoppedShot();
        Tasks().TaskResultOf(slots.back().id, kTaskSucceeded, fpd::kOk);
    } else {
        // The time-out does not wait for the frames with the calibration
        // plug-in: they are given up before the task ends, so that none
        // reaches the client after its end.
        GiveUpEarlierFrames();
        if (!stopOnTop) {
            FireEvent(ids::Evt_AcqTimeout, static_cast<int32_t>(Tasks().CurrentTaskElapsed()));
            FailTask(fpd::kTaskTimeout);
        }
    }
    // The images the panel announced for this acquisition will not come: a
    // count left behind would hold the composer busy until a reconnect.
    d.Flows().ImageChannel().ForgetAnnouncedImages();
    switch (mode) {
    case kModeOffsetTemplate: Post(kMsgOffsetTemplateNext); break;
    case kModeGainTemplate: Post(kMsgResumeGain); break;
    case kModeDefectTemplate: Post(kMsgResumeDefect); break;
    case kModeGridTemplate: Post(kMsgResumeGrid); break;
    default:
        Post(kMsgPanelFinished);
        if (ReadAttrInt(ids::Attr_ConnState_ImgCh) < ids::Enm_ConnState_LowRate)
            ChangeState(ids::Enm_State_Unknown, false);
        else
            RestoreState();
        break;
    }
    return 1;
}

int32_t CQ2AcquisitionFlow::AfterAcqCmdFailed()
{
    switch (CurrentModeId()) {
    case kModeGainTemplate: Post(kMsgResumeGain); return 1;
    case kModeDefectTemplate: Post(kMsgResumeDefect); return 1;
    case kModeGridTemplate: Post(kMsgResumeGrid); return 1;
    default: break;
    }
    const int32_t cmd = CurrentTask();
    if (CLog* log = Log()) log->info("CDetectorQ2::AfterAcqCmdFailed %d...", cmd);
    if (cmd == ids::Cmd_StitchingAcqOnce) {
        Post(kMsgStitchingExposureDone);
    } else {
        Post(kMsgPanelFinished);
        RestoreState();
    }
    return 1;
}

// --- Stop and the exposure window ---------------------------------------------------

int32_t CQ2AcquisitionFlow::StopAcquisition()
{
    const int32_t mode = CurrentModeId();
    if (mode == kModeSequence || IsOneOf(mode, {kModeDynamicOffset, kModeDynamicGain, kModeDynamicDefect})) {
        Shared().sequenceStop.store(true, std::memory_order_relaxed);
        StopSequence();
        return 1;
    }
    const int32_t state = MachineState();
    m_stopSavedState.store(static_cast<uint32_t>(state), std::memory_order_relaxed);
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    if (IsOneOf(static_cast<uint32_t>(state), {q2state::kExposureWait, q2state::kReceivingImages,
                                               q2state::kPrepSingleTimeAccepted, q2state::kAcq2Accepted})) {
        if (trigger == ids::Enm_TriggerMode_Inner || trigger == ids::Enm_TriggerMode_Soft)
            Post(kMsgCloseExposureWindow);
        else if (CurrentTask() != 0)
            FailTask(fpd::kStateError);
        return 1;
    }
    Link().ResetAckState();
    Shared().lastImagePacketTick.store(0, std::memory_order_relaxed);
    Post(IsCycleAcquisition() || trigger == ids::Enm_TriggerMode_Soft ? kMsgCloseExposureWindow : kMsgStopSequence);
    return 1;
}

int32_t CQ2AcquisitionFlow::SendExposureWindowClose()
{
    Steps().Restart();
    CQ2RequestT<Q2CMD_EXPOSURE_WINDOW_CLOSE> request;
    return Link().Send(request) ? 1 : 0;
}

int32_t CQ2AcquisitionFlow::WaitExposureWindowClose()
{
    const uint32_t saved = m_stopSavedState.load(std::memory_order_relaxed);
    uint32_t late = 0;
    if ((saved == q2state::kPrepSingleTimeAccepted && Link().Ack(Q2CMD_PREP_SINGLE_TIME, late)) ||
        (saved == q2state::kAcq2Accepted && Link().Ack(Q2CMD_ACQ2, late)))
        m_stopSavedState.store(q2state::kReceivingImages, std::memory_order_relaxed);
    return StepWaits().Run(*this, Waits::kExposureWindowClose).result;
}

void CQ2AcquisitionFlow::FailStopTask(int32_t code)
{
    if (CurrentTask() == ids::Cmd_StopAcq) FailTask(code);
}

void CQ2AcquisitionFlow::PostWindowCloseFailed()
{
    switch (m_stopSavedState.load(std::memory_order_relaxed)) {
    case q2state::kExposureWait: Post(kMsgBackToExposureWait); break;
    case q2state::kPrepSingleTimeAccepted:
        Steps().Restart();
        Post(kMsgBackToPrepSingleTime);
        break;
    case q2state::kAcq2Accepted: Post(kMsgBackToAcq2Accepted); break;
    default: Post(kMsgWindowCloseFailed); break;
    }
}

// --- Sequence -----------------------------------------------------------------------

int32_t CQ2AcquisitionFlow::StartSequence()
{
    if ((ReadAttrInt(ids::Attr_CurrentCorrectOption) & kCorrectSwPostOffset) != 0) {
        FailTask(fpd::kTaskTimeout);
        return 0;
    }
    GiveUpEarlierFrames();
    MarkBusy();
    d.Flows().ImageChannel().BeginSequenceRun();
    SetAcquireImgMode(d.MakeMode<SequenceAcquire>());
    Link().ResetAckState();
    d.Flows().ImageChannel().TakeSequenceFrames();
    d.Flows().ImageChannel().TakeSequenceIncomplete();
    d.Flows().ImageChannel().TakeSequenceLost();
    StepWaits().WaitMs().store(kAnswerWaitMs, std::memory_order_relaxed);
    const int32_t frames = std::clamp(Shared().requestedFrames.load(std::memory_order_relaxed), 0, 0xFFFF);
    CQ2Request_SeqAcq request(static_cast<uint16_t>(frames));
    if (!Link().Send(request)) {
        SetAcquireImgMode(d.NewDefaultMode());
        StepWaits().FailStep(fpd::kTaskTimeout);
        return 0;
    }
    Shared().sequenceStop.store(false, std::memory_order_relaxed);
    return 1;
}

int32_t CQ2AcquisitionFlow::WaitSequenceAck() { return StepWaits().Run(*this, Waits::kSequenceAck).result; }

int32_t CQ2AcquisitionFlow::WatchSequence()
{
    const int32_t silenceMs = Shared().sequenceStop.load(std::memory_order_relaxed)
                                  ? kSequenceStopSilenceMs
                                  : std::max(kDefaultFinishWaitMs, ReadAttrInt(ids::Attr_UROM_SequenceIntervalTime) +
                                                                       kSequenceIntervalMarginMs);
    const uint32_t now = platform::GetTickCount();
    if (static_cast<int64_t>(now - Shared().lastImagePacketTick.load(std::memory_order_relaxed)) <= silenceMs) return 0;
    Shared().sequenceStop.store(false, std::memory_order_relaxed);
    if (CLog* log = Log()) log->info("CDetectorQ2::SeqAcquiring wait image timeout:%d", silenceMs);
    Post(kMsgSequenceStopped);
    Link().ResetAckState();
    // A plain sequence's end sets the state once its task (and a stop on it)
    // has its result: Ready before that would be a state whose next start
    // the tasks still held refuse.
    if (CurrentModeId() != kModeSequence) RestoreState();
    return 0;
}

int32_t CQ2AcquisitionFlow::StopSequence()
{
    Link().ResetAckState();
    Shared().requestedFrames.store(0, std::memory_order_relaxed);
    CQ2RequestT<Q2CMD_STOP> request;
    if (Link().Send(request)) return 1;
    FailTask(fpd::kTaskTimeout);
    return 0;
}

int32_t CQ2AcquisitionFlow::CheckBusyTimeout()
{
    if (platform::TicksSince(Shared().readyTick.load(std::memory_order_relaxed)) <= kPanelBusyLimitMs) return 0;
    Shared().panelBusy.store(false, std::memory_order_relaxed);
    if (CLog* log = Log()) log->info("CDetectorQ2::FPD Busy state Timeout.");
    Post(kMsgPanelFinished);
    if (Shared().backgroundCommand.load() == ids::Cmd_HwGeneratePreOffsetTemplate) {
        Shared().backgroundCommand.store(0);
        MarkReady();
    }
    return 0;
}

std::span<const drv::WaitEntry<CQ2AcquisitionFlow>> CQ2AcquisitionFlow::Waits::All()
{
    static const drv::WaitEntry<CQ2AcquisitionFlow> kAll[] = {
        drv::StepsOf("WaitPrepAck", kPrepAck),
        drv::StepOf("WaitSingleAcqAck", kSingleAcqAck),
        drv::StepsOf("WaitPrepSingleTimeAck", kPrepSingleTimeAck),
        drv::StepOf("WaitPrepSingleTimeEnd", kPrepSingleTimeEnd),
        drv::StepsOf("WaitAcq2Ack", kAcq2Ack),
        drv::StepOf("WaitAcq2End", kAcq2End),
        drv::StepsOf("WaitAcq2PreExpAck", kAcq2PreExpAck),
        drv::StepOf("WaitExposureWindowClose", kExposureWindowClose),
        drv::StepOf("WaitSequenceAck", kSequenceAck),
    };
    return kAll;
}

} // namespace q2
