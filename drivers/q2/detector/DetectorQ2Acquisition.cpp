// The acquisition tasks of Q2_FSM: the start by trigger mode, the single,
// prep, prep-single-time, ACQ2 and ACQ2 pre-exposure exchanges, the sequence,
// the close of the exposure window, the stop, the end of an acquisition with
// its task result, and the time-outs that end a silent acquisition.
//
// Threads: every action runs on Q2_FSM's thread. The receive thread parks
// the answers and stamps the last-activity tick; the image path meets these
// flows only through events and the plain shared values.
#include <algorithm>
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Rows.h"
#include "drivers/q2/detector/Q2ProductFamilies.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/modes/AcquireImgMode.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace {

using namespace q2main;

/// Attr_CurrentCorrectOption's software post-offset bit.
constexpr int32_t kCorrectSwPostOffset = 0x20000;
/// The client event of a silent acquisition.
constexpr int32_t kEvtAcquisitionTimeout = 1003;
/// The first answer of a timed start may come this long after the request.
constexpr int32_t kFirstAnswerWaitMs = 3000;
constexpr int32_t kAnswerWaitMs = 6000;
// Serves as a base as well as a fixed wait: the start adds the exposure window or delay to it, and
// WatchSequence uses it as the shortest silence it allows.
constexpr int32_t kDefaultFinishWaitMs = 30000;
constexpr int32_t kLongFinishWaitMs = 500000;
constexpr int32_t kSequenceAckWaitMs = 10000;
constexpr int32_t kWindowCloseWaitMs = 15000;
// Replaces the much longer silence limit of WatchSequence once a stop was asked for, when few or
// no more frames are due.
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
    // The upper limit keeps the cast from wrapping: 70,000 goes as 65,535, where a bare cast would
    // send 4,464.
    return static_cast<uint16_t>(std::min(delay, 0xFFFF));
}

} // namespace

// Takes the mode once, so the null test and the call use the same object. Without a mode the
// answer is 0.
int32_t CDetectorQ2::AcqModeId() const
{
    const auto mode = AcqMode();
    return mode ? mode->GetMode() : 0;
}

bool CDetectorQ2::IsCycleAcquisition()
{
    return ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Inner &&
           ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq;
}

// A command may be answered several times, once for each step. Dropping the parked answer lets the
// next step wait for its own instead of taking this one again. The result stays available in the
// returned check, even when it is an error.
Q2StepCheck CDetectorQ2::CheckStepAndDrop(int32_t step, uint8_t cmd, int32_t baseWaitMs)
{
    const Q2StepCheck check = CheckStep(step, cmd, baseWaitMs);
    if (check.outcome == Q2StepOutcome::kAcknowledged) m_link.Drop(cmd);
    return check;
}

// Turns a refused or overdue step into a failed task and posts the event that leaves the exposure.
// False covers three cases, acknowledged with result 0, still waiting and already passed, so
// callers must look at the outcome again. The allowance is only logged here; CheckStep has already
// applied its own.
bool CDetectorQ2::AcqStepFailed(const Q2StepCheck& check, int32_t allowanceMs)
{
    if (check.outcome == Q2StepOutcome::kAcknowledged) {
        if (check.result == 0) return false;
        PostMain(kEvCycleExposureTimeout);
        TaskFail(static_cast<int32_t>(check.result));
        return true;
    }
    if (check.outcome != Q2StepOutcome::kTimedOut) return false;
    if (CLog* log = Log.Get())
        log->debug("CDetectorQ2::WaitAck:%d, setWait:%d", static_cast<int32_t>(check.elapsed), allowanceMs);
    PostMain(kEvCycleExposureTimeout);
    TaskFail(fpd::kResponseTimeout);
    return true;
}

// Keeps the bare delay apart from the time the final answer may take. A delay of 2000 with 6000
// extra stores 2000 and 8000; the steps that wait for the end of the exposure read the second
// value from m_waitMs.
void CDetectorQ2::SetExposureDelay(int32_t delay, int32_t extraWaitMs)
{
    m_exposureDelayMs.store(static_cast<uint32_t>(std::max(delay, 0)), std::memory_order_relaxed);
    m_waitMs.store(delay + extraWaitMs, std::memory_order_relaxed);
}

// --- The start ----------------------------------------------------------------

int32_t CDetectorQ2::StartAcquisition()
{
    // Continuous exposure goes before the trigger mode, which is not even read in that case.
    if (IsExpModeContinuous()) {
        PostMain(kEvForceContinuousAcq);
        return 0;
    }
    switch (ReadAttrInt(ids::Attr_UROM_TriggerMode)) {
    case ids::Enm_TriggerMode_Inner:
        PostMain(IsAcq2Mode(true) ? kEvAcq2 : kEvClear);
        // The image wait starts from the exposure window, since no image can come before it ends:
        // a window of 2000 ms allows 32,000 ms.
        m_imageWaitMs.store(ReadAttrInt(ids::Attr_UROM_ExpWindowTime) + kDefaultFinishWaitMs);
        return 1;
    case ids::Enm_TriggerMode_Soft:
        PostMain(kEvForceSingleAcq);
        m_imageWaitMs.store(kDefaultFinishWaitMs);
        return 1;
    case ids::Enm_TriggerMode_FreeSync:
        PostMain(kEvClearAcq);
        // Here the delay comes before the image, so it extends the wait in the same way as the
        // window does for the inner trigger.
        m_imageWaitMs.store(ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime) + kDefaultFinishWaitMs);
        return 1;
    default:
        // Any trigger mode without a case above, the prep trigger among them, cannot be started
        // this way; the task fails and no event is posted.
        TaskFail(fpd::kNotFound);
        return 0;
    }
}

// --- Prep ---------------------------------------------------------------------

int32_t CDetectorQ2::SendPrep()
{
    CQ2Request_Prep request;
    return StartRequest(request, kAnswerWaitMs, nullptr);
}

// The panel answers PREP twice. The method is polled: a call that finds the first answer drops it
// and returns 0, and a later call sees step 1 as passed and goes on to step 2. Only the second
// answer returns 1.
int32_t CDetectorQ2::WaitPrepAck()
{
    for (int32_t step = 1; step <= 2; ++step) {
        const Q2StepCheck check = CheckStepAndDrop(step, Q2CMD_PREP, kFirstAnswerWaitMs);
        if (AcqStepFailed(check, kFirstAnswerWaitMs)) return 0;
        if (check.outcome != Q2StepOutcome::kAcknowledged) {
            if (check.outcome == Q2StepOutcome::kWaiting) return 0;
            continue; // an earlier step: look at the next one
        }
        // The first answer only opens the second step, whose wait is checked from the next call
        // on.
        if (step < 2) return 0;
        // Starting point of the keep-alive interval in WaitSingleEnd.
        m_acqTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
        if (trigger == ids::Enm_TriggerMode_Soft || trigger == ids::Enm_TriggerMode_Prep)
            PostMain(kEvExposureTimeout);
        else if (IsOneOf(AcqModeId(), {1, 2}))
            m_pendingImageMark.store(true, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

// Always returns 0: this wait is left through the events it posts. Each poll looks for the end of
// the exposure, keeps a cycle acquisition alive and watches the free-sync limit, in that order.
int32_t CDetectorQ2::WaitSingleEnd()
{
    uint32_t result = 0;
    // Either command may report the end. An answer with an error does not count as one and stays
    // parked.
    const bool answered =
        (m_link.Ack(Q2CMD_SINGLE, result) && result == 0) || (m_link.Ack(Q2CMD_PREP, result) && result == 0);
    if (answered) {
        // With a drop hook only the two answers are removed; without it the whole store is
        // emptied, including answers to other commands.
        if (m_link.Seam().drop) {
            m_link.Seam().drop(Q2CMD_SINGLE);
            m_link.Seam().drop(Q2CMD_PREP);
        } else {
            m_link.Responses().Clear();
        }
        PostMain(kEvInnerExposureTimeout);
    }
    const uint32_t now = platform::GetTickCount();
    // A cycle acquisition can wait a long time for an exposure, so a small request goes out after
    // three minutes without one. The unsigned difference stays right when the tick counter wraps.
    if (IsCycleAcquisition() && now - m_acqTick.load(std::memory_order_relaxed) > kCycleKeepAliveMs &&
        ReadAttrInt(ids::Attr_State) != ids::Enm_State_Unknown) {
        // Stamped before sending, so the next request is due only after another full interval,
        // whether or not this one got through.
        m_acqTick.store(now, std::memory_order_relaxed);
        CQ2Request_ReadLivingTime keepAlive;
        m_link.Send(keepAlive);
    }
    if (ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync) {
        // The free-sync limit allows two delay periods on top of the extra delay: 500 + 2 * 1000 =
        // 2500 ms, counted from the tick that MarkStateEntry stored.
        const int32_t limit = std::atomic_ref<int32_t>(m_subjoinDelayMs).load(std::memory_order_relaxed) +
                              2 * ReadAttrInt(ids::Attr_UROM_SetDelayTime);
        // Widened to a signed 64-bit value, since comparing unsigned ticks with a negative limit
        // would turn the limit into a huge one.
        if (static_cast<int64_t>(now - m_state21Tick.load(std::memory_order_relaxed)) > limit) {
            PostMain(kEvExposureTimeout);
            FailStep(fpd::kTaskTimeout);
        }
    }
    return 0;
}

// For triggers other than soft and prep the task stays open and only the flow moves on. For those
// two the task ends here, and the mode decides what follows.
int32_t CDetectorQ2::FinishSingle()
{
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    if (trigger != ids::Enm_TriggerMode_Soft && trigger != ids::Enm_TriggerMode_Prep) return 1;
    TaskSucceed();
    const int32_t mode = AcqModeId();
    // A template run has more to do after this exposure, so it is resumed by event and the state
    // is not set to ready. The defect run below works alike.
    if (mode == kModeGainTemplate) {
        PostMain(kEvResumeGain);
        return 0;
    }
    if (mode == kModeDefectTemplate) {
        PostMain(kEvResumeDefect);
        return 0;
    }
    ChangeState(ids::Enm_State_Ready, false);
    return 1;
}

// --- Single -------------------------------------------------------------------

int32_t CDetectorQ2::SendSingleAcq()
{
    // Both conditions must hold for the 500 s wait; a product of this family with another trigger
    // keeps the normal 30 s.
    const bool longFinish = InFamily(Q2Family::kLongSoftExposure, ReadAttrInt(ids::Attr_UROM_ProductNo)) &&
                            ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Soft;
    m_imageWaitMs.store(longFinish ? kLongFinishWaitMs : kDefaultFinishWaitMs);
    CQ2Request_SingleAcq request;
    // The end mark is cleared only after the request went out, so a failed start leaves it
    // untouched.
    if (StartRequest(request, kAnswerWaitMs, nullptr) == 0) return 0;
    m_singleAcqEndMark.store(0, std::memory_order_relaxed);
    return 1;
}

int32_t CDetectorQ2::WaitSingleAcqAck()
{
    // The allowance was stored by an earlier step, so this wait depends on what last set m_waitMs.
    const int32_t waitMs = m_waitMs.load(std::memory_order_relaxed);
    // Unlike the prep waits, this one does not drop the answer once it is acknowledged.
    const Q2StepCheck check = CheckStep(1, Q2CMD_SINGLE, waitMs);
    if (AcqStepFailed(check, waitMs)) return 0;
    return check.outcome == Q2StepOutcome::kAcknowledged ? 1 : 0;
}

// --- Prep-single-time ---------------------------------------------------------

int32_t CDetectorQ2::SendPrepSingleTime()
{
    ChangeState(ids::Enm_State_Busy, false);
    // Must come before the request: answers left from an earlier exchange would count as steps of
    // this one, and a reset after sending could wipe a quick first answer.
    ResetAckState();
    // The product family decides whether the delay comes from the panel's attributes or from the
    // configuration.
    const int32_t delay = InFamily(Q2Family::kExposureDelayFromRom, ReadAttrInt(ids::Attr_UROM_ProductNo))
                              ? ReadAttrInt(ids::Attr_UROM_SetDelayTime)
                              : ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
    const uint16_t wire = WireDelay(delay);
    // Uses the delay as sent, not as configured: a delay of 0 goes out as 1 and gives a wait of
    // 3001 ms.
    SetExposureDelay(wire, kFirstAnswerWaitMs);
    CQ2Request_PrepSingleTime request(wire);
    if (!m_link.Send(request)) {
        FailStep(fpd::kTaskTimeout);
        return 0;
    }
    m_singleAcqEndMark.store(0, std::memory_order_relaxed);
    return 1;
}

// Takes the first two of three answers, one per call at most. The third comes after the delay and
// is left to WaitPrepSingleTimeEnd, which allows more time.
int32_t CDetectorQ2::WaitPrepSingleTimeAck()
{
    for (int32_t step = 1; step <= 2; ++step) {
        const Q2StepCheck check = CheckStepAndDrop(step, Q2CMD_PREP_SINGLE_TIME, kFirstAnswerWaitMs);
        if (AcqStepFailed(check, kFirstAnswerWaitMs)) return 0;
        if (check.outcome == Q2StepOutcome::kWaiting) return 0;
        if (check.outcome != Q2StepOutcome::kAcknowledged) continue;
        if (step < 2) return 0;
        // Done at the second answer and only in modes 1 and 2; EndAcquisition sets the same mark
        // in every mode.
        if (IsOneOf(AcqModeId(), {1, 2})) m_pendingImageMark.store(true, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

// Waits for the third answer with the allowance SendPrepSingleTime stored, the delay plus 3000 ms.
int32_t CDetectorQ2::WaitPrepSingleTimeEnd()
{
    const int32_t waitMs = m_waitMs.load(std::memory_order_relaxed);
    const Q2StepCheck check = CheckStepAndDrop(3, Q2CMD_PREP_SINGLE_TIME, waitMs);
    // While free-sync is busy the flow moves on without the third answer. An answer already found,
    // or a time-out, still takes the normal path below.
    if (check.outcome == Q2StepOutcome::kWaiting && IsFreeSyncBusy()) return 1;
    if (AcqStepFailed(check, waitMs)) return 0;
    return check.outcome == Q2StepOutcome::kAcknowledged ? 1 : 0;
}

// --- ACQ2 and the pre-exposure -------------------------------------------------

int32_t CDetectorQ2::SendAcq2Request(bool preExposure)
{
    ChangeState(ids::Enm_State_Busy, false);
    // The loop below accepts any parked answer to the switch command, so one from an earlier
    // acquisition must be gone before the new switch is sent.
    m_link.Responses().Clear();
    if (InFamily(Q2Family::kSelfCaptureSwitch, ReadAttrInt(ids::Cfg_ProductNo))) {
        CQ2Request_SelfCaptureEnable enable(true);
        if (!m_link.Send(enable)) {
            FailStep(fpd::kTaskTimeout);
            return 0;
        }
        // The panel switches self-capture on before it takes the request.
        const uint32_t start = platform::GetTickCount();
        // Blocks this thread for at most six seconds and gives up early when the detector is being
        // destroyed. An error answer fails the step, but silence does not: after the limit the
        // acquisition request is sent all the same.
        while (platform::TicksSince(start) < kSelfCaptureWaitMs && !IsBeingDestroyed()) {
            uint32_t result = 0;
            if (m_link.Ack(Q2CMD_PROCESS_ON_OFF, result)) {
                if (result != 0) {
                    FailStep(static_cast<int32_t>(result));
                    return 0;
                }
                break;
            }
            platform::Sleep(kSelfCapturePollMs);
        }
        // Negative settings count as 0; cast directly, -1 would become a wait of about 49 days.
        const uint32_t cleanupMs = static_cast<uint32_t>(std::max(0, ReadAttrInt(ids::Cfg_CleanupProcessTime)));
        const uint32_t cleanupStart = platform::GetTickCount();
        while (platform::TicksSince(cleanupStart) < cleanupMs && !IsBeingDestroyed()) platform::Sleep(kSelfCapturePollMs);
    }
    // Clears the steps again after the self-capture exchange, so that counting starts with the
    // request sent below.
    ResetAckState();
    // The pre-exposure takes the configured delay for every product; only the plain ACQ2 can use
    // the exposure window of the panel's attributes.
    const bool romDelay =
        !preExposure && InFamily(Q2Family::kExposureDelayFromRom, ReadAttrInt(ids::Attr_UROM_ProductNo));
    const int32_t delay =
        romDelay ? ReadAttrInt(ids::Attr_UROM_ExpWindowTime) : ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
    const uint16_t wire = WireDelay(delay);
    // The final answer comes after the delay, so it gets the delay plus six seconds: 2000 ms sent
    // gives 8000 ms.
    SetExposureDelay(wire, kAnswerWaitMs);
    bool sent = false;
    if (preExposure) {
        CQ2Request_Acq2PreExp request(wire);
        sent = m_link.Send(request);
    } else {
        CQ2Request_AcqAcq request(wire);
        sent = m_link.Send(request);
    }
    if (!sent) {
        FailStep(fpd::kTaskTimeout);
        return 0;
    }
    m_acqEndMark.store(0, std::memory_order_relaxed);
    return 1;
}

int32_t CDetectorQ2::SendAcq2() { return SendAcq2Request(false); }

int32_t CDetectorQ2::SendAcq2PreExp() { return SendAcq2Request(true); }

// Handles the first two answers to ACQ2, each allowed 3000 ms. WaitAcq2End must follow for the
// third, which comes only after the exposure delay.
int32_t CDetectorQ2::WaitAcq2Ack()
{
    for (int32_t step = 1; step <= 2; ++step) {
        const Q2StepCheck check = CheckStepAndDrop(step, Q2CMD_ACQ2, kFirstAnswerWaitMs);
        if (AcqStepFailed(check, kFirstAnswerWaitMs)) return 0;
        if (check.outcome == Q2StepOutcome::kWaiting) return 0;
        if (check.outcome != Q2StepOutcome::kAcknowledged) continue;
        if (step < 2) return 0;
        if (IsOneOf(AcqModeId(), {1, 2})) m_pendingImageMark.store(true, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

int32_t CDetectorQ2::WaitAcq2End()
{
    const int32_t waitMs = m_waitMs.load(std::memory_order_relaxed);
    const Q2StepCheck check = CheckStepAndDrop(3, Q2CMD_ACQ2, waitMs);
    if (AcqStepFailed(check, waitMs)) return 0;
    return check.outcome == Q2StepOutcome::kAcknowledged ? 1 : 0;
}

// Takes all three answers in one wait, where the plain ACQ2 splits them over two methods. At most
// one answer is handled per call, and 1 is returned only for the third.
int32_t CDetectorQ2::WaitAcq2PreExpAck()
{
    const int32_t lastWaitMs = m_waitMs.load(std::memory_order_relaxed);
    for (int32_t step = 1; step <= 3; ++step) {
        // Only the last answer includes the exposure, so only it gets the wait stored by
        // SendAcq2Request.
        const int32_t waitMs = step < 3 ? kFirstAnswerWaitMs : lastWaitMs;
        const Q2StepCheck check = CheckStepAndDrop(step, Q2CMD_ACQ2_PREEXP, waitMs);
        if (AcqStepFailed(check, waitMs)) return 0;
        if (check.outcome == Q2StepOutcome::kWaiting) return 0;
        if (check.outcome != Q2StepOutcome::kAcknowledged) continue;
        return step == 3 ? 1 : 0;
    }
    return 0;
}

// --- Receiving and the end --------------------------------------------------------

int32_t CDetectorQ2::BeginReceiving()
{
    ChangeState(ids::Enm_State_Busy, false);
    return 1;
}

// Always returns 0 and is left by event: the panel's finish signal, or too long a silence. The
// time counts from the last image packet and not from the start, so a slow transfer that still
// delivers does not time out.
int32_t CDetectorQ2::WaitAcquisitionEnd()
{
    const uint32_t now = platform::GetTickCount();
    const int32_t finishMs = m_imageWaitMs.load(std::memory_order_relaxed);
    if (static_cast<int64_t>(now - m_lastImagePacketTick.load(std::memory_order_relaxed)) > finishMs) {
        // Stamped anew so the following polls do not post the time-out again; another one needs a
        // full wait without packets.
        m_lastImagePacketTick.store(now, std::memory_order_relaxed);
        if (CLog* log = Log.Get()) log->info("CDetectorQ2::Acquiring: No finish signal timeout: %d", finishMs);
        PostMain(kEvAcquisitionTimeout);
    }
    uint32_t result = 0;
    if (m_link.Ack(Q2CMD_ASYNC_CMD_FINISH, result)) {
        // A finish answer left parked would end the next acquisition at its first poll.
        m_link.Drop(Q2CMD_ASYNC_CMD_FINISH);
        PostMain(kEvPanelFinished);
    }
    return 0;
}

int32_t CDetectorQ2::EnterAcquiring()
{
    // The default is stored first; the retrieval commands below replace it with the shorter delay.
    m_settleDelayMs.store(kSettleDelayMs, std::memory_order_relaxed);
    ChangeState(ids::Enm_State_Busy, false);
    const int32_t cmd = CurrentTask();
    if (cmd == ids::Cmd_StopAcq) TaskFail(fpd::kStateError);
    if (IsOneOf(cmd, {ids::Cmd_RetrieveFreshStitchingImages, ids::Cmd_RetrieveFreshImages, ids::Cmd_GetImageByImageID}))
        m_settleDelayMs.store(kRetrieveSettleDelayMs, std::memory_order_relaxed);
    return 1;
}

// The stored tick is the start of the free-sync limit in WaitSingleEnd, so it has to be set on
// each entry before that wait is polled.
int32_t CDetectorQ2::MarkStateEntry()
{
    m_state21Tick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

int32_t CDetectorQ2::MarkState35Entry()
{
    m_state35Tick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

// Modes that end in a break share the tail, which ends the task and sets the final state.
// Calibration modes with further steps post their own event and return 0, leaving the state as it
// is.
int32_t CDetectorQ2::EndAcquisition()
{
    m_pendingImageMark.store(true, std::memory_order_relaxed);
    const int32_t mode = AcqModeId();
    const bool abortPending = m_calibAbortPending.load();
    switch (mode) {
    case kModeSequence: {
        // The finish follows the last frame at once; frames still waiting for
        // the image machine would be lost to a reset here. The image machine
        // takes its events in order, so it hands them on first.
        PostImageWithData(q2image::kEvSequenceEnded, m_sequenceRun.load());
        // Taking the counters also resets them, so each may be taken only once per sequence;
        // StartSequence does the same to discard leftovers.
        const int32_t received = TakeSequenceFrames();
        const int32_t incomplete = TakeSequenceIncomplete();
        if (CLog* log = Log.Get())
            log->info("CDetectorQ2::Sequence acquring summary, abandon: %d / receive: %d", incomplete, received);
        break;
    }
    case kModeOffsetTemplate:
        if (IsAcq2Mode(true))
            PostMain(kEvAcq2OffsetNext);
        else if (ReadAttrInt(ids::Attr_UROM_TriggerMode) != ids::Enm_TriggerMode_FreeSync)
            PostMain(kEvOffsetAcqNext);
        // The offset run goes on with its next acquisition, so its task is not ended here.
        return 0;
    case kModeGainTemplate:
        TaskSucceed();
        PostMain(kEvResumeGain);
        return 0;
    case kModeDefectTemplate:
        TaskSucceed();
        PostMain(kEvResumeDefect);
        return 0;
    // Without an abort the dynamic offset ends like a normal acquisition, while dynamic gain and
    // defect first report that their data is ready.
    case kModeDynamicOffset:
        if (abortPending) return DynamicAbort();
        break;
    case kModeDynamicGain:
        if (abortPending) return DynamicAbort();
        PostMain(kEvDynamicGainReady);
        return 0;
    case kModeDynamicDefect:
        if (abortPending) return DynamicAbort();
        PostMain(kEvDynamicDefectReady);
        return 0;
    case kModeGridTemplate:
        TaskSucceed();
        PostMain(kEvResumeGrid);
        return 0;
    default:
        break;
    }
    TaskSucceed();
    // If the state became unknown during the acquisition it stays so; setting it to ready would
    // hide that.
    const bool unknown = ReadAttrInt(ids::Attr_State) == ids::Enm_State_Unknown;
    // A stitching exposure is one of several, so the detector stays busy between them.
    if (CurrentTask() == ids::Cmd_StitchingAcqOnce)
        ChangeState(unknown ? ids::Enm_State_Unknown : ids::Enm_State_Busy, false);
    else
        ChangeState(unknown ? ids::Enm_State_Unknown : ids::Enm_State_Ready, false);
    return 1;
}

int32_t CDetectorQ2::AcquisitionTimeout()
{
    // A stop that is under way is not failed by the silence, and the client gets no time-out event
    // for it.
    if (CurrentTask() != ids::Cmd_StopAcq) {
        // The elapsed time is read before TaskFail, while the task is still the current one.
        Fire(kEvtAcquisitionTimeout, static_cast<int32_t>(TaskTracker()->CurrentTaskElapsed()));
        TaskFail(fpd::kTaskTimeout);
    }
    // The images the panel announced for this acquisition will not come: a
    // count left behind would hold the composer busy until a reconnect.
    ForgetAnnouncedImages();
    switch (AcqModeId()) {
    case kModeOffsetTemplate: PostMain(kEvOffsetTemplateNext); break;
    case kModeGainTemplate: PostMain(kEvResumeGain); break;
    case kModeDefectTemplate: PostMain(kEvResumeDefect); break;
    case kModeGridTemplate: PostMain(kEvResumeGrid); break;
    default:
        PostMain(kEvPanelFinished);
        // Relies on the order of the connection states: anything below the low-rate state means
        // the image channel is not usable, so the state becomes unknown instead of the saved one.
        if (ReadAttrInt(ids::Attr_ConnState_ImgCh) < ids::Enm_ConnState_LowRate)
            ChangeState(ids::Enm_State_Unknown, false);
        else
            ChangeState(m_resumeState.Get(), false);
        break;
    }
    return 1;
}

// Each template mode resumes its own run, which decides how to go on after the failure. Everything
// else is sorted by the current task, and only the non-stitching path restores the saved state.
int32_t CDetectorQ2::AfterAcqCmdFailed()
{
    switch (AcqModeId()) {
    case kModeGainTemplate: PostMain(kEvResumeGain); return 1;
    case kModeDefectTemplate: PostMain(kEvResumeDefect); return 1;
    case kModeGridTemplate: PostMain(kEvResumeGrid); return 1;
    default: break;
    }
    const int32_t cmd = CurrentTask();
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::AfterAcqCmdFailed %d...", cmd);
    if (cmd == ids::Cmd_StitchingAcqOnce) {
        PostMain(kEvStitchingExposureDone);
    } else {
        PostMain(kEvPanelFinished);
        ChangeState(m_resumeState.Get(), false);
    }
    return 1;
}

// --- Stop and the exposure window ---------------------------------------------------

int32_t CDetectorQ2::StopAcquisition()
{
    const int32_t mode = AcqModeId();
    if (mode == kModeSequence || IsOneOf(mode, {kModeDynamicOffset, kModeDynamicGain, kModeDynamicDefect})) {
        // Set before the stop is sent, so WatchSequence already applies its six-second limit when
        // the last frames trail in.
        m_sequenceStop.store(true, std::memory_order_relaxed);
        StopSequence();
        return 1;
    }
    const int32_t state = MainState();
    // WaitExposureWindowClose needs the state the stop came from to choose the event that leads
    // back if the panel refuses.
    m_stopSavedState.store(state, std::memory_order_relaxed);
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    // In these states an exposure is still open. Only the inner and soft triggers can close the
    // window; for the others a running task fails with a state error and nothing is sent.
    if (IsOneOf(state, {21, 23, 25, 27})) {
        if (trigger == ids::Enm_TriggerMode_Inner || trigger == ids::Enm_TriggerMode_Soft)
            PostMain(kEvCloseExposureWindow);
        else if (CurrentTask() != 0)
            TaskFail(fpd::kStateError);
        return 1;
    }
    ResetAckState();
    // With 0 the last packet looks as old as the tick counter itself, so waits that measure image
    // silence find their limit exceeded as soon as the counter is past it.
    m_lastImagePacketTick.store(0, std::memory_order_relaxed);
    PostMain(IsCycleAcquisition() || trigger == ids::Enm_TriggerMode_Soft ? kEvCloseExposureWindow : kEvStopSequence);
    return 1;
}

int32_t CDetectorQ2::SendExposureWindowClose()
{
    // The close command has its own step 1, so counting must not go on from the interrupted
    // exchange.
    Steps().Restart();
    CQ2RequestT<Q2CMD_EXPOSURE_WINDOW_CLOSE> request;
    return m_link.Send(request) ? 1 : 0;
}

// On success the task ends and the detector is ready. A refusal or time-out fails the task and
// posts the event that matches the state the stop came from.
int32_t CDetectorQ2::WaitExposureWindowClose()
{
    const int32_t saved = m_stopSavedState.load(std::memory_order_relaxed);
    uint32_t late = 0;
    // A late answer to the timed command means the exposure moved on while the close was pending.
    // The saved state becomes 23, so a failure takes the general event below instead of going back
    // to 25 or 27.
    if ((saved == 25 && m_link.Ack(Q2CMD_PREP_SINGLE_TIME, late)) || (saved == 27 && m_link.Ack(Q2CMD_ACQ2, late)))
        m_stopSavedState.store(23, std::memory_order_relaxed);

    const Q2StepCheck check = CheckStep(1, Q2CMD_EXPOSURE_WINDOW_CLOSE, kWindowCloseWaitMs);
    int32_t code = 0;
    switch (check.outcome) {
    case Q2StepOutcome::kPassed:
    case Q2StepOutcome::kWaiting: return 0;
    case Q2StepOutcome::kAcknowledged:
        if (check.result == 0) {
            TaskSucceed();
            ChangeState(ids::Enm_State_Ready, false);
            return 1;
        }
        code = static_cast<int32_t>(check.result);
        break;
    case Q2StepOutcome::kTimedOut:
        code = fpd::kResponseTimeout;
        if (CurrentTask() == ids::Cmd_StopAcq) TaskFail(code);
        break;
    }
    // Loaded again instead of using the copy above, because the late answer may have changed it to
    // 23.
    switch (m_stopSavedState.load(std::memory_order_relaxed)) {
    case 21: PostMain(kEvWindowCloseFailedIn21); break;
    case 25:
        Steps().Restart();
        PostMain(kEvWindowCloseFailedIn25);
        break;
    case 27: PostMain(kEvWindowCloseFailedIn27); break;
    default: PostMain(kEvWindowCloseFailed); break;
    }
    TaskFail(code);
    return 0;
}

// --- Sequence -----------------------------------------------------------------------

int32_t CDetectorQ2::StartSequence()
{
    // A sequence cannot start while the software post-offset is on; this is checked before any
    // state or mode is changed.
    if ((ReadAttrInt(ids::Attr_CurrentCorrectOption) & kCorrectSwPostOffset) != 0) {
        TaskFail(fpd::kTaskTimeout);
        return 0;
    }
    ChangeState(ids::Enm_State_Busy, false);
    // EndAcquisition sends this number with the end of the sequence, which ties that event to its
    // own run.
    m_sequenceRun.fetch_add(1);
    // The mode is in place before the request goes out, so frames that follow at once meet it. A
    // failed send must therefore put the default mode back.
    SetAcquireImgMode(NewSequenceAcquire());
    ResetAckState();
    // Called only for the reset; the values left from an earlier sequence are discarded.
    TakeSequenceFrames();
    TakeSequenceIncomplete();
    m_waitMs.store(kAnswerWaitMs, std::memory_order_relaxed);
    // The command carries 16 bits: 70,000 goes as 65,535 and a negative count as 0.
    const int32_t frames = std::clamp(m_requestedFrames.load(std::memory_order_relaxed), 0, 0xFFFF);
    CQ2Request_SeqAcq request(static_cast<uint16_t>(frames));
    if (!m_link.Send(request)) {
        SetAcquireImgMode(NewDefaultAcquire());
        FailStep(fpd::kTaskTimeout);
        return 0;
    }
    m_sequenceStop.store(false, std::memory_order_relaxed);
    return 1;
}

// Both failure paths put the default mode back, since a later stop or end would otherwise still be
// handled as one of a sequence.
int32_t CDetectorQ2::WaitSequenceAck()
{
    const Q2StepCheck check = CheckStep(1, Q2CMD_SEQUENCE, kSequenceAckWaitMs);
    switch (check.outcome) {
    case Q2StepOutcome::kPassed:
    case Q2StepOutcome::kWaiting: return 0;
    case Q2StepOutcome::kAcknowledged:
        if (check.result == 0) return 1;
        PostMain(kEvSequenceAckFailed);
        SetAcquireImgMode(NewDefaultAcquire());
        TaskFail(static_cast<int32_t>(check.result));
        ChangeState(ids::Enm_State_Ready, false);
        return 0;
    case Q2StepOutcome::kTimedOut:
        PostMain(kEvSequenceAckFailed);
        SetAcquireImgMode(NewDefaultAcquire());
        if (CLog* log = Log.Get())
            log->debug("CDetectorQ2::WaitAck:%d, setWait:%d", static_cast<int32_t>(check.elapsed), kSequenceAckWaitMs);
        FailStep(fpd::kResponseTimeout);
        return 0;
    }
    return 0;
}

// Ends a sequence by silence, whether it was stopped or the panel just went quiet; it always
// returns 0 and leaves by event. The limit follows the frame interval: 40,000 ms allows 43,000,
// while 1000 ms stays at the minimum of 30,000.
int32_t CDetectorQ2::WatchSequence()
{
    const int32_t silenceMs = m_sequenceStop.load(std::memory_order_relaxed)
                                  ? kSequenceStopSilenceMs
                                  : std::max(kDefaultFinishWaitMs, ReadAttrInt(ids::Attr_UROM_SequenceIntervalTime) +
                                                                       kSequenceIntervalMarginMs);
    const uint32_t now = platform::GetTickCount();
    if (static_cast<int64_t>(now - m_lastImagePacketTick.load(std::memory_order_relaxed)) <= silenceMs) return 0;
    // Cleared here so that a later watch starts with the long limit again.
    m_sequenceStop.store(false, std::memory_order_relaxed);
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::SeqAcquiring wait image timeout:%d", silenceMs);
    PostMain(kEvSequenceStopped);
    ResetAckState();
    ChangeState(m_resumeState.Get(), false);
    return 0;
}

// Also called directly by StopAcquisition, which ignores the return value; a failed send still
// reaches the client because the task is failed here.
int32_t CDetectorQ2::StopSequence()
{
    ResetAckState();
    // The count must be set again before the next start, or StartSequence sends 0.
    m_requestedFrames.store(0, std::memory_order_relaxed);
    CQ2RequestT<Q2CMD_STOP> request;
    if (m_link.Send(request)) return 1;
    TaskFail(fpd::kTaskTimeout);
    return 0;
}

// Frees the driver from a busy panel after 270 seconds, counted from m_readyTick. It always
// returns 0; the posted event moves the flow on.
int32_t CDetectorQ2::CheckBusyTimeout()
{
    if (platform::TicksSince(m_readyTick.load(std::memory_order_relaxed)) <= kPanelBusyLimitMs) return 0;
    m_panelBusy.store(false, std::memory_order_relaxed);
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::FPD Busy state Timeout.");
    PostMain(kEvPanelFinished);
    // Only the pre-offset template generation is ended here and followed by ready; any other
    // procedure keeps its mark and the state is not changed.
    if (m_panelProcedure.load() == ids::Cmd_HwGeneratePreOffsetTemplate) {
        m_panelProcedure.store(0);
        ChangeState(ids::Enm_State_Ready, false);
    }
    return 0;
}
