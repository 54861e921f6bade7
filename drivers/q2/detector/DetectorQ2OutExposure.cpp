// The out-exposure function of Q2_FSM: exposures started from outside the
// host within a 10 s window. The enable (with the preemption lock on the
// self-capturing products 45 and 60) and its four-step wait (state 87), the
// re-enable (state 91), the timed acquisition request of Cmd_SyncAcq, the
// out-exposure acquisition's answer wait (state 88) and its error, and the
// disable with its busy hand-over (state 89).
//
// Threads: every action on Q2_FSM's thread; the command gate reads the
// enable and pending flags on the client's thread, the packet dispatch
// clears the pending and confirming flags on the receive thread (relaxed
// atomics). The lock answer waits and the 400 ms pause block the machine's
// thread on the tick and end at once when a stop is asked for.
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Rows.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/detector/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// Switches the out-exposure function on and off and waits for the panel's answers without
// blocking, apart from the lock exchange and the cleanup pause. A sending method sets the wait
// limit, resets the step tracker and sends; the matching wait method then runs a table of steps
// against that tracker. The window is counted from m_outExpEnableTick, taken when the enable is
// sent, not when it is answered. m_userExpEnabled remembers that the user-exposure enable went out
// and decides which request a later disable sends first.
constexpr int32_t kStartWaitMs = 6000;
// Has to fit 16 bits, so 65535 is the upper limit.
constexpr uint16_t kOutExpLockMs = 20000;
constexpr uint32_t kLockAnswerMs = 6000;
constexpr uint32_t kLockRetryPauseMs = 400;
constexpr int32_t kLockAttempts = 2;
constexpr int32_t kOutExpWindowMs = 10000;
constexpr uint32_t kAcqAnswerMs = 10000;
constexpr int32_t kAcqAnswerExtraMs = 6000;
constexpr int32_t kEvtAcqTimeout = 1003;
/// The panel reports exposure prohibited with this delay value.
constexpr int32_t kProhibitedDelay = 42240;

} // namespace

using namespace q2wait;

// ---------------------------------------------------------------------------
// The enable and its wait (state 87)

int32_t CDetectorQ2::EnableOutExpFunction()
{
    m_waitMs.store(kStartWaitMs, std::memory_order_relaxed);
    ChangeState(ids::Enm_State_Busy, false);
    // Lowered while the enable is under way. The failure paths and OpenOutExpWindow raise it
    // again.
    m_outExpEnabled.store(false);
    // Removes old answers before the first request, so that an earlier lock answer is not taken
    // for the coming one.
    m_link.Responses().Clear();
    const bool selfCapturing = IsSelfCapturing();
    // Raises the enable flag again before failing the step, and returns 0 so that a caller can
    // leave with its result.
    const auto fail = [this] {
        m_outExpEnabled.store(true);
        FailStep(fpd::kTaskTimeout);
        return 0;
    };

    if (selfCapturing) {
        // Two attempts; without the lock after both the enable goes on.
        for (int32_t attempt = 0; attempt < kLockAttempts; ++attempt) {
            CQ2Request_PreemptionLock lock(kOutExpLockMs);
            // A failed send uses up one of the two attempts, without a pause.
            if (!m_link.Send(lock)) continue;
            uint32_t result = 0;
            // A negative value leaves without failing the step, zero counts as a time-out and
            // fails the enable, and a positive value means that an answer is there.
            const int32_t first = m_machineWaits.AwaitAnswer(Q2CMD_PREEMPTION_LOCK, platform::GetTickCount(), kLockAnswerMs, result);
            if (first < 0) return 0;
            if (first == 0) return fail();
            // The next wait is for the same command, so the first answer has to go or it would be
            // found again.
            m_link.Drop(Q2CMD_PREEMPTION_LOCK);
            if (result != 0) {
                // The pause follows the last refusal too: two refusals cost 800 ms in pauses
                // before the enable goes on without the lock.
                if (!m_machineWaits.PausePolling(kLockRetryPauseMs)) return 0;
                continue;
            }
            // An accepted lock is answered twice. For the second answer only the arrival counts;
            // its code is not tested.
            const int32_t second = m_machineWaits.AwaitAnswer(Q2CMD_PREEMPTION_LOCK, platform::GetTickCount(), kLockAnswerMs, result);
            if (second < 0) return 0;
            if (second == 0) return fail();
            m_link.Drop(Q2CMD_PREEMPTION_LOCK);
            break;
        }
    }

    // Clears the lock's leftovers and restarts the step tracker. It has to come before the step
    // numbers stored below, which the restart must not undo.
    ResetAckState();
    // Kept for the whole function: its low byte is the answer the waits look for, and the full id
    // is the task registered when an exposure starts.
    m_outExpAcqCmd.store(InFamily(Q2Family::kOutExposureControl, ReadAttrInt(ids::Cfg_ProductNo)) ? ids::Cmd_Acq2
                                                                                         : ids::Cmd_ClearAcq);
    bool sent = false;
    if (selfCapturing) {
        CQ2Request_SelfCaptureEnable enable(true);
        sent = m_link.Send(enable);
        // The start of the 10 s window, and also the reference for PauseForCleanup.
        m_outExpEnableTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        const int32_t task = CurrentTask();
        // These two tasks go straight to step 2. Step 1 would send a user-exposure enable after
        // the self-capture answer, which is wanted for Cmd_EnableOutExp.
        if (task == ids::Cmd_StartAutoCleanup || task == ids::Cmd_SyncStart) Steps().step.store(2);
    } else {
        CQ2Request_UserExpEnable enable(true);
        sent = m_link.Send(enable);
        m_outExpEnableTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // Set only for a request that went out, because the disable relies on it.
        if (sent) m_userExpEnabled.store(true);
        Steps().step.store(2);
    }
    if (!sent) return fail();
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Enable Out Exp function");
    return 1;
}

void CDetectorQ2::StartOutExpWindow()
{
    // Unsigned ticks are added and subtracted before the cast, so a wrap of the counter does no
    // harm. With the enable at 50000 and now at 52500, 7500 ms remain; at 61000 the result is
    // -1000 and the window is over.
    const int32_t remaining = static_cast<int32_t>(m_outExpEnableTick.load(std::memory_order_relaxed) +
                                                   static_cast<uint32_t>(kOutExpWindowMs) - platform::GetTickCount());
    m_waitMs.store(remaining, std::memory_order_relaxed);
    if (remaining > 0) {
        // Clears an earlier mark, since WaitOutExpAcqAck takes the value 2 as an interruption.
        m_acqEndMark.store(0, std::memory_order_relaxed);
        return;
    }
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Wait OutExp Timeout:%d", remaining);
    // Remembered for the disable, which reports the expiry to the client through
    // FireOutExpWindowExpired.
    m_outExpWindowExpired.store(true);
    Steps().done.store(true, std::memory_order_relaxed);
    PostMain(q2main::kEvOutExpWindowOver);
}

namespace {

/// The enable's first two steps: a step the panel did not answer, or refused,
/// fails the enable.
constexpr Q2StepEnd<CDetectorQ2> EnableFailed(bool timedOut, void (CDetectorQ2::*allowEnable)())
{
    // A time-out has no answer to drop and fails with kTaskTimeout; a refusal drops its answer and
    // fails with the panel's code. Both allow a new enable first.
    if (timedOut)
        return {{Write(LogLevel::Debug, "CDetectorQ2::WaitAck:%d, setWait:%d", Q2LogArgs::kElapsedLimit),
                 Call(allowEnable), Done(), Post(q2main::kEvOutExpEnableFailed), Fail(fpd::kTaskTimeout)},
                0};
    return {{Drop(), Call(allowEnable), Done(), Post(q2main::kEvOutExpEnableFailed), FailWithAnswer()}, 0};
}

/// Steps 3 and 4: the window ran out without the acquisition's answer.
constexpr Q2StepEnd<CDetectorQ2> WindowOver(void (CDetectorQ2::*markExpired)())
{
    // No failure is listed, because the enabling task has already succeeded at step 2.
    return {{Write(LogLevel::Debug, "CDetectorQ2::Wait OutExp Timeout:%d, setWait:%d", Q2LogArgs::kElapsedLimit),
             Call(markExpired), Done(), Post(q2main::kEvOutExpWindowOver)},
            0};
}

} // namespace

// Every request of the first two steps is a PROCESS_ON_OFF; the last two
// wait for the out-exposure acquisition's two answers within the window.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kOutExp[4] = {
    // Step 1: the self-capture answer of a Cmd_EnableOutExp, then the user exposure.
    {"WaitOutExp", 1, AnswerTo(Q2CMD_PROCESS_ON_OFF), WithinWait(),
     EnableFailed(true, &CDetectorQ2::AllowOutExpEnable), EnableFailed(false, &CDetectorQ2::AllowOutExpEnable),
     {{Drop(), Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd),
       Hook(&CDetectorQ2::SendUserExposureEnable)},
      0}},
    // Step 2: the enable's answer; the task ends here and the window opens.
    {"WaitOutExp", 2, AnswerTo(Q2CMD_PROCESS_ON_OFF), ExactlyWait(),
     EnableFailed(true, &CDetectorQ2::AllowOutExpEnable),
     {{Clear(), Call(&CDetectorQ2::ForgetOutExpEnable), Done(), Call(&CDetectorQ2::PostOutExpEnableRefused),
       FailWithAnswer()},
      0},
     {{Clear(), Guard(&CDetectorQ2::PauseForCleanup), Stamp(),
       Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd), Succeed(),
       Call(&CDetectorQ2::OpenOutExpWindow)},
      0}},
    // Steps 3 and 4: the two answers of an out-exposure acquisition within
    // the window; a step 3 that runs out ends as step 4 does.
    {"WaitOutExp", 3, AnswerGiven(), ExactlyWait(), WindowOver(&CDetectorQ2::MarkOutExpWindowExpired),
     {{Drop(), Done(), Post(q2main::kEvOutExpWindowOver), FailWithAnswer()}, 0},
     {{Drop(), Call(&CDetectorQ2::RegisterOutExpStart), ToState(ids::Enm_State_Busy)}, 0}},
    {"WaitOutExp", 4, AnswerGiven(), ExactlyWait(), WindowOver(&CDetectorQ2::MarkOutExpWindowExpired),
     {{Drop(), Call(&CDetectorQ2::MarkPendingImageOfPlainMode), Restart()}, 1},
     {{Drop(), Call(&CDetectorQ2::MarkPendingImageOfPlainMode), Restart()}, 1}},
};

int32_t CDetectorQ2::WaitOutExp()
{
    // Answers carry one byte, so only the low byte of the command id is compared: an id of 0x1234
    // would be awaited as 0x34.
    const uint8_t acqByte = static_cast<uint8_t>(m_outExpAcqCmd.load() & 0xFF);
    return m_stepWaits.Run(*this, Waits::kOutExp, acqByte).result;
}

void CDetectorQ2::AllowOutExpEnable() { m_outExpEnabled.store(true); }

// Step 1's follow-up on a self-capturing product. A failed send repeats by hand what EnableFailed
// does for a time-out: allow the enable, finish the steps, post the event and fail the task.
int32_t CDetectorQ2::SendUserExposureEnable(const Q2StepCheck&)
{
    CQ2Request_UserExpEnable enable(true);
    if (!m_link.Send(enable)) {
        m_outExpEnabled.store(true);
        Steps().done.store(true, std::memory_order_relaxed);
        PostMain(q2main::kEvOutExpEnableFailed);
        TaskFail(fpd::kTaskTimeout);
        return 0;
    }
    m_userExpEnabled.store(true);
    // Restarts the clock, so that step 2 has its full wait and not what step 1 left over.
    Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 0;
}

void CDetectorQ2::ForgetOutExpEnable()
{
    m_outExpEnabled.store(true);
    m_userExpEnabled.store(false);
}

void CDetectorQ2::PostOutExpEnableRefused()
{
    // Under Cmd_EnableOutExp a self-capturing product reaches step 2 only after its self-capture
    // enable was accepted, so the refusal ends like an expired window and not like a failed
    // enable.
    const bool windowOver = CurrentTask() == ids::Cmd_EnableOutExp && IsSelfCapturing();
    PostMain(windowOver ? q2main::kEvOutExpWindowOver : q2main::kEvOutExpEnableFailed);
}

// Waits out the rest of the cleanup time on a self-capturing product. It returns false only when a
// needed pause was cut short.
bool CDetectorQ2::PauseForCleanup()
{
    if (!IsSelfCapturing()) return true;
    const int32_t cleanup = ReadAttrInt(ids::Cfg_CleanupProcessTime);
    // With a cleanup time of 3000, the enable at 10000 and now at 11200, 1800 ms are left to
    // pause. At 13500 the value is -500 and no pause is made; a value above the cleanup time is
    // ignored too.
    const int32_t ahead = static_cast<int32_t>(m_outExpEnableTick.load(std::memory_order_relaxed) +
                                               static_cast<uint32_t>(cleanup) - platform::GetTickCount());
    return !(ahead >= 1 && ahead <= cleanup && !m_machineWaits.PausePolling(static_cast<uint32_t>(ahead)));
}

void CDetectorQ2::OpenOutExpWindow()
{
    m_outExpEnabled.store(true);
    // Cleared before the window starts, because StartOutExpWindow sets it again at once if the
    // time is already used up.
    m_outExpWindowExpired.store(false);
    StartOutExpWindow();
}

void CDetectorQ2::MarkOutExpWindowExpired() { m_outExpWindowExpired.store(true); }

void CDetectorQ2::RegisterOutExpStart()
{
    // Raised before the task is registered, so the pending exposure is visible even when there is
    // no tracker.
    m_outExpPending.store(true);
    if (CQ2TaskTracker* tracker = TaskTracker()) tracker->StartTask(m_outExpAcqCmd.load(), true);
}

// ---------------------------------------------------------------------------
// The re-enable (state 91), the acquisition request and the failed enable

int32_t CDetectorQ2::SendOutExpEnable()
{
    m_waitMs.store(kStartWaitMs, std::memory_order_relaxed);
    // The ring is emptied before the send; emptied afterwards, it could lose a quick answer.
    ResetAckState();
    CQ2Request_UserExpEnable enable(true);
    if (!m_link.Send(enable)) {
        TaskFail(fpd::kTaskTimeout);
        return 0;
    }
    m_userExpEnabled.store(true);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Send Out-Exp Enable");
    return 1;
}

// Works like SendOutExpEnable but leaves m_userExpEnabled alone, since no user exposure is enabled
// by this request.
int32_t CDetectorQ2::SendSelfCapEnable()
{
    m_waitMs.store(kStartWaitMs, std::memory_order_relaxed);
    ResetAckState();
    CQ2Request_SelfCaptureEnable enable(true);
    if (!m_link.Send(enable)) {
        TaskFail(fpd::kTaskTimeout);
        return 0;
    }
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Send Self-Cap Enable");
    return 1;
}

// All three ends reopen the window, so a time-out or a refusal fails the task but does not stop
// the wait for exposures. The user-exposure flag is handled before the failure, because that step
// reads the current task.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kOutExpReenable{
    "WaitOutExpReenable", 1, AnswerTo(Q2CMD_PROCESS_ON_OFF), WithinWait(),
    {{Write(LogLevel::Debug, "CDetectorQ2::WaitAck:%d, setWait:%d", Q2LogArgs::kElapsedLimit), Fail(fpd::kTaskTimeout),
      Call(&CDetectorQ2::ReopenOutExpWindow)},
     1},
    {{Drop(), Call(&CDetectorQ2::ForgetUserExposureOfEnableTask), FailWithAnswer(),
      Call(&CDetectorQ2::ReopenOutExpWindow)},
     1},
    {{Drop(), Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd), Succeed(),
      Call(&CDetectorQ2::ReopenOutExpWindow)},
     1},
};

int32_t CDetectorQ2::WaitOutExpReenable() { return m_stepWaits.Run(*this, Waits::kOutExpReenable).result; }

void CDetectorQ2::ForgetUserExposureOfEnableTask()
{
    // Under another task the flag stays, and a later disable then begins with the user-exposure
    // request.
    if (CurrentTask() == ids::Cmd_EnableOutExp) m_userExpEnabled.store(false);
}

void CDetectorQ2::ReopenOutExpWindow()
{
    Steps().Restart();
    // Stored after the restart, so that the next wait resumes at the acquisition's first answer
    // and skips the enable steps.
    Steps().step.store(3, std::memory_order_relaxed);
    m_outExpWindowExpired.store(false);
    // The re-enable does not renew m_outExpEnableTick, so only the rest of the first 10 s is left,
    // and the window may end right here.
    StartOutExpWindow();
}

int32_t CDetectorQ2::OutExpSyncAcq()
{
    int32_t delay = InFamily(Q2Family::kExposureDelayFromRom, ReadAttrInt(ids::Attr_UROM_ProductNo))
                        ? ReadAttrInt(ids::Attr_UROM_ExpWindowTime)
                        : ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
    // Moves a wanted delay of 42240 to 42239, so that it cannot be read as the prohibited value.
    if (delay == kProhibitedDelay) delay = kProhibitedDelay - 1;
    if (delay <= 0) delay = 1;
    // The request takes 16 bits: without the cap a delay of 70000 would be sent as 4464.
    if (delay > 0xFFFF) delay = 0xFFFF;
    m_shared.exposureDelayMs.store(static_cast<uint32_t>(delay), std::memory_order_relaxed);
    // Adds to the wait that is still running: with 7500 ms left and a delay of 500 the limit
    // becomes 14000.
    m_waitMs.fetch_add(delay + kAcqAnswerExtraMs, std::memory_order_relaxed);
    m_link.Responses().Clear();
    CQ2Request_AcqAcq request(static_cast<uint16_t>(delay));
    if (!m_link.Send(request)) TaskFail(fpd::kTaskTimeout);
    return 0;
}

int32_t CDetectorQ2::OnOutExpEnableFailed()
{
    // A template run that can resume takes over, and the state is left alone. Otherwise the
    // detector returns to the state kept in m_resumeState.
    if (PostTemplateResume()) return 0;
    ChangeState(m_resumeState.Get(), false);
    return 1;
}

// ---------------------------------------------------------------------------
// The out-exposure acquisition (state 88)

int32_t CDetectorQ2::WaitOutExpAcqAck()
{
    StepTracker& steps = Steps();
    // The wait is entered repeatedly; once it is done, this keeps it from posting a second event.
    if (steps.done.load(std::memory_order_relaxed)) return 0;
    // Tested before the answers, so an interruption wins over an answer that is already parked.
    // The task is cancelled, not failed.
    if (m_acqEndMark.load(std::memory_order_relaxed) == 2) {
        steps.done.store(true, std::memory_order_relaxed);
        PostMain(q2main::kEvExposureInterrupted);
        TaskCancel();
        return 0;
    }
    const uint8_t acqByte = static_cast<uint8_t>(m_outExpAcqCmd.load() & 0xFF);
    uint32_t result = 0;
    // Either command's answer will do, but only with code 0. Another code does not end the wait,
    // which then runs to its limit.
    const bool answered =
        (m_link.Ack(Q2CMD_SINGLE, result) && result == 0) || (m_link.Ack(acqByte, result) && result == 0);
    const uint32_t elapsed = platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed));
    // An answer seen at exactly 10000 ms still counts; from 10001 the time-out below applies.
    if (answered && elapsed <= kAcqAnswerMs) {
        steps.done.store(true, std::memory_order_relaxed);
        m_link.Responses().DropFirst();
        m_shared.acqTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // This event is the successful outcome; the time-out posts kEvCycleExposureTimeout.
        PostMain(q2main::kEvInnerExposureTimeout);
        return 0;
    }
    if (elapsed <= kAcqAnswerMs) return 0;
    steps.done.store(true, std::memory_order_relaxed);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Wait ACQ ACK Timeout:%d", static_cast<int32_t>(kAcqAnswerMs));
    PostMain(q2main::kEvCycleExposureTimeout);
    TaskFail(fpd::kTaskTimeout);
    return 0;
}

int32_t CDetectorQ2::OnOutExpAcqError()
{
    uint32_t data = 0;
    uint32_t code = 0;
    if (CFsm* fsm = MainFsm())
        if (FsmControlBlock* block = fsm->Block()) {
            data = block->currentMessage.Data();
            // The error code travels in the message's second data word and becomes the task's
            // result below.
            code = block->currentMessage.DataEx();
        }
    (void)data;
    Fire(kEvtAcqTimeout, static_cast<int32_t>(platform::TicksSince(Steps().startTick.load())));
    TaskFail(static_cast<int32_t>(code));
    // A template run goes on with its own next step and keeps its state. In other modes the
    // acquisition is finished and the detector becomes ready.
    switch (AcqModeId()) {
    case kModeOffsetTemplate: PostMain(q2main::kEvOffsetTemplateNext); break;
    case kModeGainTemplate: PostMain(q2main::kEvResumeGain); break;
    case kModeDefectTemplate: PostMain(q2main::kEvResumeDefect); break;
    default:
        PostMain(q2main::kEvPanelFinished);
        ChangeState(ids::Enm_State_Ready, false);
        break;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The disable (state 89)

int32_t CDetectorQ2::DisableOutExpFunction()
{
    m_waitMs.store(kStartWaitMs, std::memory_order_relaxed);
    ChangeState(ids::Enm_State_Busy, false);
    ResetAckState();
    const bool selfCapturing = IsSelfCapturing();
    bool sent = false;
    // With no user exposure enabled, the self-capture disable is the only one needed, so the wait
    // starts at step 2. Otherwise a self-capturing product stays at step 1 for the user-exposure
    // disable, and the self-capture disable follows its answer.
    if (selfCapturing && !m_userExpEnabled.load()) {
        CQ2Request_SelfCaptureEnable disable(false);
        sent = m_link.Send(disable);
        Steps().step.store(2, std::memory_order_relaxed);
    } else {
        CQ2Request_UserExpEnable disable(false);
        sent = m_link.Send(disable);
        // Other products have a single disable request, whose answer is already the one that step
        // 2 expects.
        if (!selfCapturing) Steps().step.store(2, std::memory_order_relaxed);
    }
    if (!sent) {
        FailStep(fpd::kTaskTimeout);
        return 0;
    }
    // Raised only after a successful send, so a failed send leaves nothing to be confirmed.
    m_outExpConfirming.store(true, std::memory_order_relaxed);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Disable Out Exp function");
    return 1;
}

void CDetectorQ2::BusyHandOver()
{
    // Set before the event is posted, so that its handler already finds the exposure pending.
    m_outExpPending.store(true);
    m_link.Drop(Q2CMD_PROCESS_ON_OFF);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Disable Out Exp Failed: Fpd Busy...");
    // Gives the acquisition that now takes over a fresh step and clock.
    Steps().Restart();
    PostMain(q2main::kEvOutExpDisableBusy);
}

int32_t CDetectorQ2::RegisterOutExpAcq()
{
    // Registered here, on event 146, and not in the wait that found the panel
    // busy: the disable's own task (Cmd_StopAutoCleanup, Cmd_ProhibOutExp)
    // holds the tracker until its failure, posted before 146, has been
    // handled, and the tracker refuses a second task beside it.
    if (CQ2TaskTracker* tracker = TaskTracker()) tracker->StartTask(m_outExpAcqCmd.load(), false);
    return 1;
}

int32_t CDetectorQ2::EndOutExpDisable()
{
    // Finishes the wait first, so that it does not act again whichever way the function ends.
    Steps().done.store(true, std::memory_order_relaxed);
    if (PostTemplateResume()) return 0;
    ChangeState(ids::Enm_State_Ready, false);
    return 1;
}

namespace {

/// A disable step that the panel did not answer in time.
constexpr Q2StepEnd<CDetectorQ2> DisableTimedOut(void (CDetectorQ2::*fireExpired)(),
                                                 int32_t (CDetectorQ2::*resume)(const Q2StepCheck&))
{
    // An expired window is listed before the failure, so the client hears of it first; the resume
    // hook comes last and supplies the result.
    return {{Call(fireExpired), Write(LogLevel::Debug, "CDetectorQ2::WaitAck:%d, setWait:%d", Q2LogArgs::kElapsedLimit),
             Fail(fpd::kTaskTimeout), Done(), Hook(resume)},
            0};
}

} // namespace

// Every request of the first two steps is a PROCESS_ON_OFF.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kOutExpDisable[3] = {
    // Step 1: the user-exposure disable of a self-capturing product; a busy
    // panel hands over to the out-exposure acquisition.
    {"WaitOutExpDisable", 1, AnswerTo(Q2CMD_PROCESS_ON_OFF), WithinWait(),
     DisableTimedOut(&CDetectorQ2::FireOutExpWindowExpired, &CDetectorQ2::ResumeTemplateOrState),
     {{Drop(), FailWithAnswer(), Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd),
       Hook(&CDetectorQ2::SendSelfCaptureDisable)},
      0},
     {{Drop(), Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd),
       Hook(&CDetectorQ2::SendSelfCaptureDisable)},
      0},
     fpd::kDetBusy,
     {{FailWithAnswer(), Call(&CDetectorQ2::BusyHandOver)}, 0}},
    // Step 2: the function's disable.
    {"WaitOutExpDisable", 2, AnswerTo(Q2CMD_PROCESS_ON_OFF), ExactlyWait(),
     DisableTimedOut(&CDetectorQ2::FireOutExpWindowExpired, &CDetectorQ2::ResumeTemplateOrState),
     {{Call(&CDetectorQ2::FireOutExpWindowExpired), FailWithAnswer(), Hook(&CDetectorQ2::OutExpDisableRefused)}, 0},
     {{Call(&CDetectorQ2::FireOutExpWindowExpired), Drop(), Call(&CDetectorQ2::ForgetUserExposure),
       Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd),
       Hook(&CDetectorQ2::UnlockOrEndOutExpDisable)},
      0}},
    // Step 3: the unlock's answer, whatever its code.
    {"WaitOutExpDisable", 3, AnswerTo(Q2CMD_UNLOCK_PREEMPTION), ExactlyWait(),
     DisableTimedOut(&CDetectorQ2::FireOutExpWindowExpired, &CDetectorQ2::ResumeTemplateOrState),
     {{Restart(), Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x, %d", Q2LogArgs::kCmdCode),
       Succeed(), Hook(&CDetectorQ2::EndOutExpDisableStep)},
      0},
     {{Restart(), Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x, %d", Q2LogArgs::kCmdCode),
       Succeed(), Hook(&CDetectorQ2::EndOutExpDisableStep)},
      0}},
};

int32_t CDetectorQ2::WaitOutExpDisable() { return m_stepWaits.Run(*this, Waits::kOutExpDisable).result; }

void CDetectorQ2::FireOutExpWindowExpired()
{
    // The exchange reads and clears the flag in one go, so an expired window is reported once
    // although several steps call this.
    if (m_outExpWindowExpired.exchange(false)) Fire(kEvtExposureTimeout);
}

int32_t CDetectorQ2::ResumeTemplateOrState(const Q2StepCheck&)
{
    if (PostTemplateResume()) return 0;
    ChangeState(m_resumeState.Get(), false);
    return 1;
}

// Follows step 1 after an acceptance and also after a refusal other than busy, so the self-capture
// function is still switched off when the user-exposure disable was refused.
int32_t CDetectorQ2::SendSelfCaptureDisable(const Q2StepCheck&)
{
    CQ2Request_SelfCaptureEnable disable(false);
    if (m_link.Send(disable)) {
        // Step 2 measures its wait from this send.
        Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        return 0;
    }
    Steps().done.store(true, std::memory_order_relaxed);
    if (PostTemplateResume()) return 0;
    TaskFail(fpd::kTaskTimeout);
    ChangeState(m_resumeState.Get(), false);
    return 1;
}

int32_t CDetectorQ2::OutExpDisableRefused(const Q2StepCheck& check)
{
    StepTracker& steps = Steps();
    // A template run that can resume goes before the busy case, so even a busy refusal is then
    // dropped without a hand-over.
    if (PostTemplateResume()) {
        m_link.Drop(Q2CMD_PROCESS_ON_OFF);
        steps.done.store(true, std::memory_order_relaxed);
        return 0;
    }
    // BusyHandOver drops the answer and restarts the steps itself, so this branch neither drops it
    // nor marks the steps as done.
    if (check.result == static_cast<uint32_t>(fpd::kDetBusy)) {
        BusyHandOver();
        return 0;
    }
    m_link.Drop(Q2CMD_PROCESS_ON_OFF);
    steps.done.store(true, std::memory_order_relaxed);
    ChangeState(m_resumeState.Get(), false);
    return 1;
}

void CDetectorQ2::ForgetUserExposure() { m_userExpEnabled.store(false); }

int32_t CDetectorQ2::UnlockOrEndOutExpDisable(const Q2StepCheck&)
{
    // A self-capturing product still has its lock to give back, and step 3 ends the disable when
    // that is answered. If the unlock cannot be sent, the disable ends here as a success, because
    // the panel has already accepted it.
    if (IsSelfCapturing()) {
        CQ2Request_UnLockPreemption unlock;
        if (m_link.Send(unlock)) {
            Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
            return 0;
        }
    }
    // The task is ended before the state changes to ready or a template run resumes.
    TaskSucceed();
    return EndOutExpDisable();
}

// Gives EndOutExpDisable the signature that a step table's hook needs; the check is not used.
int32_t CDetectorQ2::EndOutExpDisableStep(const Q2StepCheck&) { return EndOutExpDisable(); }

} // namespace q2
