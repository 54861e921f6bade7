// The power-control flow's out-exposure function: the enable, the window,
// the re-enable, its acquisition and the disable (Q2PowerControlFlow.h).
#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"

#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2PreemptionLock.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "fpd/FpdResult.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

constexpr int32_t kStartWaitMs = 6000;
constexpr uint16_t kOutExpLockMs = 20000;
// Length of the exposure window, counted from the sending of the enable and not from the panel's
// answer to it.
constexpr int32_t kOutExpWindowMs = 10000;
// Inclusive limit in WaitOutExpAcqAck: an answer seen at 10000 ms still counts, one at 10001 ms
// does not.
constexpr uint32_t kAcqAnswerMs = 10000;
// Added on top of the exposure delay when OutExpSyncAcq lengthens the wait.
constexpr int32_t kAcqAnswerExtraMs = 6000;
/// The panel reports exposure prohibited with this delay value.
constexpr int32_t kProhibitedDelay = 42240;
/// The WaitOutExp step that waits for the answer to the exposure enable.
constexpr int32_t kEnableAnswerStep = 2;

} // namespace

// ---------------------------------------------------------------------------
// The enable and its wait (kOutExpWaiting)

int32_t CQ2PowerControlFlow::EnableOutExpFunction()
{
    // The limit used by the steps that wait for the enable's answers. StartOutExpWindow later
    // replaces it with what is left of the window.
    StepWaits().WaitMs().store(kStartWaitMs, std::memory_order_relaxed);
    MarkBusy();
    // Stays false while the enable is under way. The fail lambda, AllowOutExpEnable,
    // ForgetOutExpEnable and OpenOutExpWindow set it back to true.
    Shared().outExpEnabled.store(false);
    // Answers still queued from earlier requests must not be taken for the answer to this enable.
    Link().Responses().Clear();
    const bool selfCapturing = IsSelfCapturing();
    // Common end for a lock that was not obtained and for a request that did not go. It returns 0,
    // so the caller can return it directly.
    const auto fail = [this] {
        Shared().outExpEnabled.store(true);
        StepWaits().FailStep(fpd::kTaskTimeout);
        return 0;
    };

    if (selfCapturing) {
        // Two attempts; without the lock after both the enable goes on.
        const int32_t locked = TakePreemptionLock(Link(), MachineWaits(), kOutExpLockMs);
        // A negative result leaves at once without failing the step here, zero takes the fail
        // path, and a positive one goes on to the enable.
        if (locked < 0) return 0;
        if (locked == 0) return fail();
    }

    Link().ResetAckState();
    // The command chosen here is used well beyond this method: its low byte identifies the
    // acquisition's answer in WaitOutExp and WaitOutExpAcqAck, and the task tracker registers the
    // acquisition under it.
    m_outExpAcqCmd.store(InFamily(Q2Family::kOutExposureControl, ReadAttrInt(ids::Cfg_ProductNo)) ? ids::Cmd_Acq2
                                                                                         : ids::Cmd_ClearAcq);
    bool sent = false;
    // A self-capturing product gets the self-capture enable first, and the success of step 1 then
    // sends the user-exposure enable. Other products get the user-exposure enable at once and so
    // begin at step 2.
    if (selfCapturing) {
        CQ2Request_SelfCaptureEnable enable(true);
        sent = Link().Send(enable);
        // This tick is the origin for both the exposure window and the cleanup pause, so it is
        // taken right at the send.
        m_outExpEnableTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        const int32_t task = CurrentTask();
        // For these two tasks self-capture alone is enough. Starting at step 2 skips step 1, whose
        // hook would send the user-exposure enable.
        if (task == ids::Cmd_StartAutoCleanup || task == ids::Cmd_SyncStart) Steps().step.store(kEnableAnswerStep);
    } else {
        CQ2Request_UserExpEnable enable(true);
        sent = Link().Send(enable);
        m_outExpEnableTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // Set only for a request that went out, because DisableOutExpFunction reads this flag to
        // decide which request must come first.
        if (sent) m_userExpEnabled.store(true);
        Steps().step.store(kEnableAnswerStep);
    }
    if (!sent) return fail();
    if (CLog* log = Log()) log->debug("CDetectorQ2::Enable Out Exp function");
    return 1;
}

// Opens the window with the time that remains of it. If the enable was sent at tick 50000 and it
// is now 52500, 50000 + 10000 - 52500 leaves 7500 ms. At 61000 the result is -1000, and the window
// is over before it opens.
void CQ2PowerControlFlow::StartOutExpWindow()
{
    // The sum is unsigned and is made signed only at the end, so a tick counter that wraps does no
    // harm: a tick of 0xFFFFFF00 and a current 0x100 are 512 ms apart and leave 9488 ms.
    const int32_t remaining = static_cast<int32_t>(m_outExpEnableTick.load(std::memory_order_relaxed) +
                                                   static_cast<uint32_t>(kOutExpWindowMs) - platform::GetTickCount());
    StepWaits().WaitMs().store(remaining, std::memory_order_relaxed);
    // Zero counts as expired. A window that does open starts with no acquisition answer noted, so
    // that an earlier kAcqAckEnded does not carry over into it.
    if (remaining > 0) {
        Shared().acqAckStep.store(kAcqAckNone, std::memory_order_relaxed);
        return;
    }
    if (CLog* log = Log()) log->debug("CDetectorQ2::Wait OutExp Timeout:%d", remaining);
    // Remembered until the disable, where FireOutExpWindowExpired turns it into the client's
    // event.
    m_outExpWindowExpired.store(true);
    Steps().done.store(true, std::memory_order_relaxed);
    Post(q2msg::kMsgOutExpWindowOver);
}

namespace {

/// The enable's first two steps: a step the panel did not answer, or refused,
/// fails the enable.
constexpr drv::StepEnd<CQ2PowerControlFlow> EnableFailed(bool timedOut, void (CQ2PowerControlFlow::*allowEnable)())
{
    // With no answer there is nothing to drop and no code to report, so the task fails with
    // kTaskTimeout. A refusal drops its answer and passes on its code. Both allow a new enable and
    // post the same message.
    if (timedOut)
        return {.ops = {kWaitAckLineToLimit, stepwait::Call(allowEnable), stepwait::Done(),
                        stepwait::Post(q2msg::kMsgOutExpEnableFailed), stepwait::Fail(fpd::kTaskTimeout)},
                .result = 0};
    return {.ops = {stepwait::Drop(), stepwait::Call(allowEnable), stepwait::Done(), stepwait::Post(q2msg::kMsgOutExpEnableFailed),
                    stepwait::FailWithAnswer()},
            .result = 0};
}

/// Steps 3 and 4: the window ran out without the acquisition's answer.
constexpr drv::StepEnd<CQ2PowerControlFlow> WindowOver(void (CQ2PowerControlFlow::*markExpired)())
{
    // There is no Fail operation here: running out of time closes the window but does not fail a
    // task. The flag is marked so that the client hears of it at the disable.
    return {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait OutExp Timeout:%d, setWait:%d", drv::LogArgs::kElapsedLimit),
                    stepwait::Call(markExpired), stepwait::Done(), stepwait::Post(q2msg::kMsgOutExpWindowOver)},
            .result = 0};
}

} // namespace

// Every request of the first two steps is a PROCESS_ON_OFF; the last two
// wait for the out-exposure acquisition's two answers within the window.
const CQ2PowerControlFlow::Waits::Wait CQ2PowerControlFlow::Waits::kOutExp[4] = {
    // Step 1: the self-capture answer of a Cmd_EnableOutExp, then the user exposure.
    {.name = "WaitOutExp", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_PROCESS_ON_OFF), .limit = stepwait::WithinWait(),
     .silence = EnableFailed(true, &CQ2PowerControlFlow::AllowOutExpEnable),
     .error = EnableFailed(false, &CQ2PowerControlFlow::AllowOutExpEnable),
     .success = {.ops = {stepwait::Drop(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd),
                         stepwait::Hook(&CQ2PowerControlFlow::SendUserExposureEnable)},
                 .result = 0}},
    // Step 2: the enable's answer; the task ends here and the window opens.
    {.name = "WaitOutExp", .step = kEnableAnswerStep, .answer = stepwait::AnswerTo(Q2CMD_PROCESS_ON_OFF), .limit = stepwait::ExactlyWait(),
     .silence = EnableFailed(true, &CQ2PowerControlFlow::AllowOutExpEnable),
     .error = {.ops = {stepwait::Clear(), stepwait::Call(&CQ2PowerControlFlow::ForgetOutExpEnable), stepwait::Done(), stepwait::Call(&CQ2PowerControlFlow::PostOutExpEnableRefused),
                       stepwait::FailWithAnswer()},
               .result = 0},
     .success = {.ops = {stepwait::Clear(), stepwait::Guard(&CQ2PowerControlFlow::PauseForCleanup), stepwait::Stamp(),
                         stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd), stepwait::Succeed(),
                         stepwait::Call(&CQ2PowerControlFlow::OpenOutExpWindow)},
                 .result = 0}},
    // Steps 3 and 4: the two answers of an out-exposure acquisition within
    // the window; a step 3 that runs out ends as step 4 does.
    {.name = "WaitOutExp", .step = 3, .answer = stepwait::AnswerGiven(), .limit = stepwait::ExactlyWait(),
     .silence = WindowOver(&CQ2PowerControlFlow::MarkOutExpWindowExpired),
     .error = {.ops = {stepwait::Drop(), stepwait::Done(), stepwait::Post(q2msg::kMsgOutExpWindowOver), stepwait::FailWithAnswer()}, .result = 0},
     .success = {.ops = {stepwait::Drop(), stepwait::Call(&CQ2PowerControlFlow::RegisterOutExpStart), stepwait::ToState(ids::Enm_State_Busy)}, .result = 0}},
    {.name = "WaitOutExp", .step = 4, .answer = stepwait::AnswerGiven(), .limit = stepwait::ExactlyWait(),
     .silence = WindowOver(&CQ2PowerControlFlow::MarkOutExpWindowExpired),
     .error = {.ops = {stepwait::Drop(), stepwait::Call(&CQ2PowerControlFlow::MarkPendingImageOfPlainMode), stepwait::Restart()}, .result = 1},
     .success = {.ops = {stepwait::Drop(), stepwait::Call(&CQ2PowerControlFlow::MarkPendingImageOfPlainMode), stepwait::Restart()}, .result = 1}},
};

int32_t CQ2PowerControlFlow::WaitOutExp()
{
    // Steps 3 and 4 wait for the answer given here, while steps 1 and 2 name their own command.
    // Only the low byte is passed, so an id of 0x0102 would be matched as 0x02.
    const uint8_t acqByte = static_cast<uint8_t>(m_outExpAcqCmd.load() & 0xFF);
    return StepWaits().Run(*this, Waits::kOutExp, acqByte).result;
}

// A member function because the wait table calls its operations through member pointers.
void CQ2PowerControlFlow::AllowOutExpEnable() { Shared().outExpEnabled.store(true); }

// Hook of step 1, run once self-capture is accepted. A failed send repeats by hand what
// EnableFailed does for a silent panel: allow a new enable, finish the steps, post the message,
// fail the task.
int32_t CQ2PowerControlFlow::SendUserExposureEnable(const drv::StepCheck&)
{
    CQ2Request_UserExpEnable enable(true);
    if (!Link().Send(enable)) {
        Shared().outExpEnabled.store(true);
        Steps().done.store(true, std::memory_order_relaxed);
        Post(q2msg::kMsgOutExpEnableFailed);
        FailTask(fpd::kTaskTimeout);
        return 0;
    }
    // From here the disable must withdraw user exposure before self-capture.
    m_userExpEnabled.store(true);
    // The time for the second answer counts from this send and not from the self-capture enable.
    Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 0;
}

// Used when the panel refuses the enable in step 2. Besides allowing another enable it clears
// m_userExpEnabled, which was set at the send, before the answer was known.
void CQ2PowerControlFlow::ForgetOutExpEnable()
{
    Shared().outExpEnabled.store(true);
    m_userExpEnabled.store(false);
}

// Chooses the message for a refused step 2. In a Cmd_EnableOutExp on a self-capturing product the
// self-capture enable was already accepted in step 1, so the refusal ends an open function instead
// of reporting that the enable failed. It reads the current task, so it stands before
// FailWithAnswer in the table.
void CQ2PowerControlFlow::PostOutExpEnableRefused()
{
    const bool windowOver = CurrentTask() == ids::Cmd_EnableOutExp && IsSelfCapturing();
    Post(windowOver ? q2msg::kMsgOutExpWindowOver : q2msg::kMsgOutExpEnableFailed);
}

// Guard in step 2: holds a self-capturing product back until Cfg_CleanupProcessTime has passed
// since the enable was sent. With the enable at 1000, a cleanup of 500 and the time 1200, it
// pauses 300 ms; at 1600 it does not pause. It gives false only if PausePolling does.
bool CQ2PowerControlFlow::PauseForCleanup()
{
    if (!IsSelfCapturing()) return true;
    const int32_t cleanup = ReadAttrInt(ids::Cfg_CleanupProcessTime);
    const int32_t ahead = static_cast<int32_t>(m_outExpEnableTick.load(std::memory_order_relaxed) +
                                               static_cast<uint32_t>(cleanup) - platform::GetTickCount());
    // The lower bound keeps a zero or negative rest from being cast to a huge unsigned pause. The
    // upper bound means that it never pauses longer than the cleanup time, and a cleanup time of 0
    // gives no pause at all.
    return !(ahead >= 1 && ahead <= cleanup && !MachineWaits().PausePolling(static_cast<uint32_t>(ahead)));
}

// The expired flag must be cleared before StartOutExpWindow, which sets it again at once if the
// answer and the cleanup pause have used up the window.
void CQ2PowerControlFlow::OpenOutExpWindow()
{
    Shared().outExpEnabled.store(true);
    m_outExpWindowExpired.store(false);
    StartOutExpWindow();
}

void CQ2PowerControlFlow::MarkOutExpWindowExpired() { m_outExpWindowExpired.store(true); }

// Runs on the first answer within the window. The pending flag is set even when there is no
// tracker to register the acquisition with.
void CQ2PowerControlFlow::RegisterOutExpStart()
{
    Shared().outExpPending.store(true);
    if (CQ2TaskTracker* tracker = d.TaskTracker()) tracker->StartTask(m_outExpAcqCmd.load(), true);
}

// ---------------------------------------------------------------------------
// The re-enable (kOutExpReenabling), the acquisition request and the failed enable

int32_t CQ2PowerControlFlow::SendOutExpEnable()
{
    // A re-enable leaves m_outExpEnableTick as it is, so the window that is reopened afterwards
    // still counts from the original enable.
    StepWaits().WaitMs().store(kStartWaitMs, std::memory_order_relaxed);
    Link().ResetAckState();
    CQ2Request_UserExpEnable enable(true);
    if (!Link().Send(enable)) {
        FailTask(fpd::kTaskTimeout);
        return 0;
    }
    // Set before the answer is known; a refusal takes it back only in a Cmd_EnableOutExp.
    m_userExpEnabled.store(true);
    if (CLog* log = Log()) log->debug("CDetectorQ2::Send Out-Exp Enable");
    return 1;
}

// Same course as SendOutExpEnable, but with the self-capture request, so m_userExpEnabled is not
// touched.
int32_t CQ2PowerControlFlow::SendSelfCapEnable()
{
    StepWaits().WaitMs().store(kStartWaitMs, std::memory_order_relaxed);
    Link().ResetAckState();
    CQ2Request_SelfCaptureEnable enable(true);
    if (!Link().Send(enable)) {
        FailTask(fpd::kTaskTimeout);
        return 0;
    }
    if (CLog* log = Log()) log->debug("CDetectorQ2::Send Self-Cap Enable");
    return 1;
}

// Each of the three ends reopens the window, a failed one too: the task fails, but the wait for an
// acquisition goes on. On a refusal, ForgetUserExposureOfEnableTask comes before FailWithAnswer
// because it looks at the current task.
const CQ2PowerControlFlow::Waits::Wait CQ2PowerControlFlow::Waits::kOutExpReenable{
    .name = "WaitOutExpReenable", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_PROCESS_ON_OFF), .limit = stepwait::WithinWait(),
    .silence = {.ops = {kWaitAckLineToLimit, stepwait::Fail(fpd::kTaskTimeout),
                        stepwait::Call(&CQ2PowerControlFlow::ReopenOutExpWindow)},
                .result = 1},
    .error = {.ops = {stepwait::Drop(), stepwait::Call(&CQ2PowerControlFlow::ForgetUserExposureOfEnableTask), stepwait::FailWithAnswer(),
                      stepwait::Call(&CQ2PowerControlFlow::ReopenOutExpWindow)},
              .result = 1},
    .success = {.ops = {stepwait::Drop(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd), stepwait::Succeed(),
                        stepwait::Call(&CQ2PowerControlFlow::ReopenOutExpWindow)},
                .result = 1},
};

int32_t CQ2PowerControlFlow::WaitOutExpReenable() { return StepWaits().Run(*this, Waits::kOutExpReenable).result; }

// A refused re-enable within another task leaves the flag set, so the later disable still begins
// with user exposure.
void CQ2PowerControlFlow::ForgetUserExposureOfEnableTask()
{
    if (CurrentTask() == ids::Cmd_EnableOutExp) m_userExpEnabled.store(false);
}

// Order matters: step 3 is stored after Restart so that the restart cannot undo it, and
// StartOutExpWindow comes last because it may set both the expired flag and done when no time is
// left.
void CQ2PowerControlFlow::ReopenOutExpWindow()
{
    Steps().Restart();
    Steps().step.store(3, std::memory_order_relaxed);
    m_outExpWindowExpired.store(false);
    StartOutExpWindow();
}

int32_t CQ2PowerControlFlow::OutExpSyncAcq()
{
    // The exposure delay comes from the panel's user ROM for the families that keep it there,
    // otherwise from the configuration.
    int32_t delay = InFamily(Q2Family::kExposureDelayFromRom, ReadAttrInt(ids::Attr_UROM_ProductNo))
                        ? ReadAttrInt(ids::Attr_UROM_ExpWindowTime)
                        : ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
    // 42240 is reserved for reporting that exposure is prohibited, so a real delay of that value
    // is sent as 42239.
    if (delay == kProhibitedDelay) delay = kProhibitedDelay - 1;
    // The delay ends up between 1 and 65535, so 0 becomes 1 and 70000 becomes 65535. Without the
    // upper limit the cast to 16 bits below would cut it to a different delay.
    if (delay <= 0) delay = 1;
    if (delay > 0xFFFF) delay = 0xFFFF;
    Shared().exposureDelayMs.store(static_cast<uint32_t>(delay), std::memory_order_relaxed);
    // Adds to the limit instead of replacing it: with 7500 ms left of the window and a delay of
    // 500, the wait becomes 7500 + 500 + 6000 = 14000 ms.
    StepWaits().WaitMs().fetch_add(delay + kAcqAnswerExtraMs, std::memory_order_relaxed);
    Link().Responses().Clear();
    CQ2Request_AcqAcq request(static_cast<uint16_t>(delay));
    // The method returns 0 whether or not the request went; a failure shows only in the task.
    if (!Link().Send(request)) FailTask(fpd::kTaskTimeout);
    return 0;
}

// A template that is under way takes precedence: if its resume message could be posted, the state
// is left alone and 0 is returned. Otherwise the state is restored and the result is 1.
int32_t CQ2PowerControlFlow::OnOutExpEnableFailed()
{
    if (PostTemplateResume()) return 0;
    RestoreState();
    return 1;
}

// ---------------------------------------------------------------------------
// The out-exposure acquisition (kOutExpAcquiring)

int32_t CQ2PowerControlFlow::WaitOutExpAcqAck()
{
    StepTracker& steps = Steps();
    // Once done is set, later calls return here, so each outcome below posts its message once.
    if (steps.done.load(std::memory_order_relaxed)) return 0;
    // The acquisition was ended elsewhere while this wait was running. The task is cancelled, not
    // failed, and no answer is looked for any more.
    if (Shared().acqAckStep.load(std::memory_order_relaxed) == kAcqAckEnded) {
        steps.done.store(true, std::memory_order_relaxed);
        Post(q2msg::kMsgExposureInterrupted);
        CancelTask();
        return 0;
    }
    const uint8_t acqByte = static_cast<uint8_t>(m_outExpAcqCmd.load() & 0xFF);
    uint32_t result = 0;
    // Either the general Q2CMD_SINGLE answer or the acquisition command's own will do, but only
    // with code 0. An answer with another code does not end the wait, which then runs on to its
    // limit.
    const bool answered =
        (Link().Ack(Q2CMD_SINGLE, result) && result == 0) || (Link().Ack(acqByte, result) && result == 0);
    const uint32_t elapsed = platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed));
    // Time is checked along with the answer, so a good answer first seen after the limit is
    // handled as a timeout.
    if (answered && elapsed <= kAcqAnswerMs) {
        steps.done.store(true, std::memory_order_relaxed);
        Link().Responses().DropFirst();
        Shared().acqTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // Posted when the answer did arrive in time. The missing answer posts
        // kMsgCycleExposureTimeout further down.
        Post(q2msg::kMsgInnerExposureTimeout);
        return 0;
    }
    if (elapsed <= kAcqAnswerMs) return 0;
    steps.done.store(true, std::memory_order_relaxed);
    if (CLog* log = Log()) log->debug("CDetectorQ2::Wait ACQ ACK Timeout:%d", static_cast<int32_t>(kAcqAnswerMs));
    Post(q2msg::kMsgCycleExposureTimeout);
    FailTask(fpd::kTaskTimeout);
    return 0;
}

// Takes the failure code from the second data value of the current message, tells the client how
// long the steps have been running, and then ends the task in the way the current mode needs.
int32_t CQ2PowerControlFlow::OnOutExpAcqError()
{
    uint32_t data = 0;
    uint32_t code = 0;
    {
        const FsmMessage message = CurrentMessage();
        data = message.Data();
        code = message.DataEx();
    }
    (void)data;
    FireEvent(ids::Evt_AcqTimeout, static_cast<int32_t>(platform::TicksSince(Steps().startTick.load())));
    // The failure does not wait for the frames with the calibration plug-in:
    // they are given up before the task ends, so that none reaches the
    // client after its end.
    d.Flows().ImageChannel().GiveUpEarlierFrames();
    FailTask(static_cast<int32_t>(code));
    // The three template modes go on with their own next message and are not marked ready here. In
    // any other mode the panel is reported as finished and the flow becomes ready.
    switch (CurrentModeId()) {
    case kModeOffsetTemplate: Post(q2msg::kMsgOffsetTemplateNext); break;
    case kModeGainTemplate: Post(q2msg::kMsgResumeGain); break;
    case kModeDefectTemplate: Post(q2msg::kMsgResumeDefect); break;
    default:
        Post(q2msg::kMsgPanelFinished);
        MarkReady();
        break;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The disable (kOutExpDisabling)

int32_t CQ2PowerControlFlow::DisableOutExpFunction()
{
    const bool selfCapturing = IsSelfCapturing();
    int32_t sent = 0;
    // Three starts are possible. Self-capture without user exposure sends the self-capture disable
    // and begins at step 2. Self-capture with user exposure withdraws user exposure first and
    // stays at step 1, whose hook sends the self-capture disable. Any other product sends the
    // user-exposure disable and begins at step 2.
    if (selfCapturing && !m_userExpEnabled.load()) {
        CQ2Request_SelfCaptureEnable disable(false);
        sent = StartRequest(disable, kStartWaitMs, nullptr);
        Steps().step.store(2, std::memory_order_relaxed);
    } else {
        CQ2Request_UserExpEnable disable(false);
        sent = StartRequest(disable, kStartWaitMs, nullptr);
        if (!selfCapturing) Steps().step.store(2, std::memory_order_relaxed);
    }
    if (sent == 0) return 0;
    // Raised only once a disable is really on its way.
    Shared().outExpConfirming.store(true, std::memory_order_relaxed);
    if (CLog* log = Log()) log->debug("CDetectorQ2::Disable Out Exp function");
    return 1;
}

// The panel is busy because an exposure has begun, so the disable gives way to the acquisition.
// Step 1 gets here through its tolerated code, step 2 through OutExpDisableRefused. The steps are
// restarted, not marked done, since the acquisition still has to be waited for.
void CQ2PowerControlFlow::BusyHandOver()
{
    Shared().outExpPending.store(true);
    Link().Drop(Q2CMD_PROCESS_ON_OFF);
    if (CLog* log = Log()) log->debug("CDetectorQ2::Disable Out Exp Failed: Fpd Busy...");
    Steps().Restart();
    Post(q2msg::kMsgOutExpDisableBusy);
}

int32_t CQ2PowerControlFlow::RegisterOutExpAcq()
{
    // Registered here, on kMsgOutExpDisableBusy, and not in the wait that found the panel
    // busy: the disable's own task (Cmd_StopAutoCleanup, Cmd_ProhibOutExp)
    // holds the tracker until its failure, posted before 146, has been
    // handled, and the tracker refuses a second task beside it.
    if (CQ2TaskTracker* tracker = d.TaskTracker()) tracker->StartTask(m_outExpAcqCmd.load(), false);
    return 1;
}

int32_t CQ2PowerControlFlow::EndOutExpDisable()
{
    // Done is set before anything is posted. A resumed template keeps the state from being set to
    // ready and gives 0.
    Steps().done.store(true, std::memory_order_relaxed);
    if (PostTemplateResume()) return 0;
    MarkReady();
    return 1;
}

namespace {

/// A disable step that the panel did not answer in time.
constexpr drv::StepEnd<CQ2PowerControlFlow> DisableTimedOut(void (CQ2PowerControlFlow::*fireExpired)(),
                                                 int32_t (CQ2PowerControlFlow::*resume)(const drv::StepCheck&))
{
    // The client's event about the expired window comes first, ahead of the wait on the answer
    // line and the failure of the task. The hook stands last because it decides where the flow
    // goes next.
    return {.ops = {stepwait::Call(fireExpired), kWaitAckLineToLimit, stepwait::Fail(fpd::kTaskTimeout), stepwait::Done(),
                    stepwait::Hook(resume)},
            .result = 0};
}

} // namespace

// Every request of the first two steps is a PROCESS_ON_OFF.
const CQ2PowerControlFlow::Waits::Wait CQ2PowerControlFlow::Waits::kOutExpDisable[3] = {
    // Step 1: the user-exposure disable of a self-capturing product; a busy
    // panel hands over to the out-exposure acquisition.
    {.name = "WaitOutExpDisable", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_PROCESS_ON_OFF), .limit = stepwait::WithinWait(),
     .silence = DisableTimedOut(&CQ2PowerControlFlow::FireOutExpWindowExpired, &CQ2PowerControlFlow::ResumeTemplateOrState),
     .error = {.ops = {stepwait::Drop(), stepwait::FailWithAnswer(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd),
                       stepwait::Hook(&CQ2PowerControlFlow::SendSelfCaptureDisable)},
               .result = 0},
     .success = {.ops = {stepwait::Drop(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd),
                         stepwait::Hook(&CQ2PowerControlFlow::SendSelfCaptureDisable)},
                 .result = 0},
     .toleratedCode = fpd::kDetBusy,
     .tolerated = {.ops = {stepwait::FailWithAnswer(), stepwait::Call(&CQ2PowerControlFlow::BusyHandOver)}, .result = 0}},
    // Step 2: the function's disable.
    {.name = "WaitOutExpDisable", .step = 2, .answer = stepwait::AnswerTo(Q2CMD_PROCESS_ON_OFF), .limit = stepwait::ExactlyWait(),
     .silence = DisableTimedOut(&CQ2PowerControlFlow::FireOutExpWindowExpired, &CQ2PowerControlFlow::ResumeTemplateOrState),
     .error = {.ops = {stepwait::Call(&CQ2PowerControlFlow::FireOutExpWindowExpired), stepwait::FailWithAnswer(), stepwait::Hook(&CQ2PowerControlFlow::OutExpDisableRefused)},
               .result = 0},
     .success = {.ops = {stepwait::Call(&CQ2PowerControlFlow::FireOutExpWindowExpired), stepwait::Drop(), stepwait::Call(&CQ2PowerControlFlow::ForgetUserExposure),
                         stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd),
                         stepwait::Hook(&CQ2PowerControlFlow::UnlockOrEndOutExpDisable)},
                 .result = 0}},
    // Step 3: the unlock's answer, whatever its code.
    {.name = "WaitOutExpDisable", .step = 3, .answer = stepwait::AnswerTo(Q2CMD_UNLOCK_PREEMPTION), .limit = stepwait::ExactlyWait(),
     .silence = DisableTimedOut(&CQ2PowerControlFlow::FireOutExpWindowExpired, &CQ2PowerControlFlow::ResumeTemplateOrState),
     .error = {.ops = {stepwait::Restart(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x, %d", drv::LogArgs::kCmdCode),
                       stepwait::Succeed(), stepwait::Hook(&CQ2PowerControlFlow::EndOutExpDisableStep)},
               .result = 0},
     .success = {.ops = {stepwait::Restart(), stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x, %d", drv::LogArgs::kCmdCode),
                         stepwait::Succeed(), stepwait::Hook(&CQ2PowerControlFlow::EndOutExpDisableStep)},
                 .result = 0}},
};

int32_t CQ2PowerControlFlow::WaitOutExpDisable() { return StepWaits().Run(*this, Waits::kOutExpDisable).result; }

// The exchange reads and clears the flag in one step, so an expired window is reported once even
// though several ends of the disable call this. If step 2 has fired the event, a silent step 3
// finds false and fires nothing.
void CQ2PowerControlFlow::FireOutExpWindowExpired()
{
    if (m_outExpWindowExpired.exchange(false)) FireEvent(ids::Evt_ExposureTimeout, 0);
}

// Last operation of a disable step that timed out. The hook gives 0 when a template goes on and 1
// when the state had to be restored.
int32_t CQ2PowerControlFlow::ResumeTemplateOrState(const drv::StepCheck&)
{
    if (PostTemplateResume()) return 0;
    RestoreState();
    return 1;
}

// Follows step 1 on success and also on a refusal other than kDetBusy: self-capture is switched
// off even if the panel would not withdraw user exposure.
int32_t CQ2PowerControlFlow::SendSelfCaptureDisable(const drv::StepCheck&)
{
    CQ2Request_SelfCaptureEnable disable(false);
    if (Link().Send(disable)) {
        // Gives the answer to this second request its own time, counted from now.
        Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        return 0;
    }
    // The request did not go, so no answer will come and the steps end here instead of in step 2.
    Steps().done.store(true, std::memory_order_relaxed);
    if (PostTemplateResume()) return 0;
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 1;
}

// Settles a refusal in step 2, whose table entry does not drop the answer. Each path therefore
// drops it itself, the busy one inside BusyHandOver.
int32_t CQ2PowerControlFlow::OutExpDisableRefused(const drv::StepCheck& check)
{
    StepTracker& steps = Steps();
    // Asked before the busy check, so a template that can resume does so even when the panel was
    // busy.
    if (PostTemplateResume()) {
        Link().Drop(Q2CMD_PROCESS_ON_OFF);
        steps.done.store(true, std::memory_order_relaxed);
        return 0;
    }
    if (check.result == static_cast<uint32_t>(fpd::kDetBusy)) {
        BusyHandOver();
        return 0;
    }
    Link().Drop(Q2CMD_PROCESS_ON_OFF);
    steps.done.store(true, std::memory_order_relaxed);
    RestoreState();
    return 1;
}

// Clears the user-exposure flag alone, whereas ForgetOutExpEnable also allows a new enable.
void CQ2PowerControlFlow::ForgetUserExposure() { m_userExpEnabled.store(false); }

// Only a self-capturing product took the preemption lock in EnableOutExpFunction, so only there is
// an unlock sent and step 3 needed. For other products, or if the unlock does not go, the task
// succeeds here, since the disable itself was accepted.
int32_t CQ2PowerControlFlow::UnlockOrEndOutExpDisable(const drv::StepCheck&)
{
    if (IsSelfCapturing()) {
        CQ2Request_UnLockPreemption unlock;
        if (Link().Send(unlock)) {
            Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
            return 0;
        }
    }
    SucceedTask();
    return EndOutExpDisable();
}

// Gives EndOutExpDisable the signature that a hook needs. Step 3 uses it for both answers, so a
// refused unlock still ends the disable as a success.
int32_t CQ2PowerControlFlow::EndOutExpDisableStep(const drv::StepCheck&) { return EndOutExpDisable(); }

} // namespace q2
