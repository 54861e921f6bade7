// The out-of-panel exposure flow's actions and step waits
// (CorvoOutExposureFlow.h). Times that cross the tick's wrap are signed
// 32-bit differences of the unsigned ticks.
#include "drivers/corvo/flows/outexposure/CorvoOutExposureFlow.h"

#include <algorithm>
#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/flows/acquisition/CorvoAcquisitionFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/q2/common/Q2PreemptionLock.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace outexposure_flow {

// The answer limit in milliseconds stored in `ackTimeout` before a switch-on or switch-off goes
// out, so each send starts from a full limit and not from what an earlier hand-over window left
// there.
constexpr int32_t kSwitchAckMs = 6000;
/// The lock values: the enable holds the panel for 20 s, the synchronised
/// acquisition for 10 s.
constexpr uint16_t kEnableLockValue = 20000;
constexpr uint16_t kSyncLockValue = 10000;
/// The Acq2 hand-over must come within this long of the switch-on.
constexpr uint32_t kHandOverWindowMs = 10000;
// Added on top of the acquisition delay when the Acq2 request goes out, so the panel's own delay
// does not use up the time left for its answer.
constexpr int32_t kOutExpAcq2ExtraMs = 6000;
constexpr uint32_t kArmedAckMs = 10000;
constexpr uint32_t kSyncLockHoldMs = 20000;
// `SendPreemptionUnlock` holds the machine's thread for at most this long, looking for the answer
// every `kUnlockPollEveryMs`.
constexpr uint32_t kUnlockPollMs = 5999;
constexpr uint32_t kUnlockPollEveryMs = 10;

constexpr const char* kWaitAckText = "CDetectorQ2::Wait ACK: return CMD code %x";
const char* const kTimeoutText = "CDetectorQ2::Wait OutExp Timeout:%d";

/// `a` - `b` of two ticks as a signed count, right across the wrap.
int32_t TickDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

} // namespace outexposure_flow

// The step-wait operations take members of this class, so the acquisition flow's method needs this
// forwarder to appear in the enable's wait.
void CCorvoOutExposureFlow::CheckHeldFramesLater() { d.Flows().Acquisition().CheckHeldFramesLater(); }

// --- Shared pieces ------------------------------------------------------------------

bool CCorvoOutExposureFlow::BackToGeneration(bool withLag)
{
    // On false nothing has been posted, and the caller has to end the task its own way, with
    // `RestoreState` or `MarkReady`.
    const int32_t mode = Modes().CurrentId();
    if (mode == corvomode::kGainTemplate) {
        Post(corvomsg::kMsgBackToGain);
        return true;
    }
    if (corvomode::IsDefectGeneration(mode)) {
        Post(corvomsg::kMsgBackToDefect);
        return true;
    }
    // The image end and the synchronisation unlock ask for the lag case. The cycle end and the
    // disable do not, so in lag mode they take the same way out as a mode without a generation.
    if (withLag && mode == corvomode::kLagTemplate) {
        Post(corvomsg::kMsgBackToLag);
        return true;
    }
    return false;
}

void CCorvoOutExposureFlow::ReportDisableResult(int32_t code)
{
    // Taking and clearing the command in one exchange lets the first report win. When the user
    // exposure's switch-off is refused, that code goes to the command, and the later report of 0
    // after the unlock finds no command and does nothing.
    const int32_t command = Shared().currentCommand.exchange(0, std::memory_order_relaxed);
    if (command == 0) return;
    if (code == 0)
        SucceedTask(command);
    else
        FailTask(command, code);
}

void CCorvoOutExposureFlow::OpenHandOverWindow()
{
    StampStep();
    m_timedOut.store(false, std::memory_order_relaxed);
    // The window counts from the switch-on, not from this call. Enabled at tick 50000 and called
    // at 53000, 7000 ms are left. Across the wrap, an enable at 0xFFFFFF00 ends its window at tick
    // 9744, and a call at tick 100 still gets 9644.
    const int32_t left =
        outexposure_flow::TickDiff(m_enableTick.load(std::memory_order_relaxed) + outexposure_flow::kHandOverWindowMs, platform::GetTickCount());
    Shared().ackTimeout.store(left, std::memory_order_relaxed);
    // Clearing the acquisition's acknowledge step here keeps an earlier `kAcqAckEnded` from being
    // taken by `WaitOutExpAcqAck` as the end of the exposure that now starts.
    if (left > 0) {
        Shared().acqAckStep.store(kAcqAckNone, std::memory_order_relaxed);
        return;
    }
    if (CLog* log = Log()) log->debug(outexposure_flow::kTimeoutText, left);
    // The flag outlives this wait: `ReportExposureTimeout` takes it during the disable and fires
    // the event there. `EndWait` comes before the post so that later ticks do not post the
    // hand-over again.
    m_timedOut.store(true, std::memory_order_relaxed);
    EndWait();
    Post(corvomsg::kMsgOutExpToDisable);
}

// --- The enable --------------------------------------------------------------------

int32_t CCorvoOutExposureFlow::LockForOutExp()
{
    return q2::TakePreemptionLock(Link(), MachineWaits(), outexposure_flow::kEnableLockValue);
}

// Sends the first switch-on and leaves its answer to `WaitOutExpEnable`. A self-capture panel is
// locked first and gets the self-capture switch-on, with the user exposure following from
// `SelfCaptureSwitchedOn`. Other panels get the user exposure at once. Returns 1 when the request
// went out, 0 on a failure or a stop.
int32_t CCorvoOutExposureFlow::EnableOutExp()
{
    Shared().ackTimeout.store(outexposure_flow::kSwitchAckMs, std::memory_order_relaxed);
    MarkBusy();
    Shared().outExpIdle.store(false, std::memory_order_relaxed);
    // Answers left from earlier requests are dropped before the lock and the switch-on, whose
    // answers are matched by command and could otherwise be confused with old ones.
    Link().Responses().Clear();
    const bool selfCapture = d.IsSelfCapProduct();
    if (selfCapture) {
        const int32_t locked = LockForOutExp();
        // A negative result means the machine is stopping, so the action leaves without failing
        // the task or restoring the state. Zero is a missing lock answer and fails the enable. A
        // lock given up after two refusals comes back as 1, and the enable goes on without it.
        if (locked < 0) return 0;
        if (locked == 0) return OutExpEnableFailed();
    }
    ResetAckState();
    bool sent = false;
    if (selfCapture) {
        q2::CQ2Request_SelfCaptureEnable enable(true);
        sent = SendCmd(enable);
        // This tick is the base for two later sums: the rest of the cleanup time in
        // `OutExpSwitchedOn` and the end of the hand-over window in `OpenHandOverWindow`.
        m_enableTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        const int32_t command = Shared().currentCommand.load(std::memory_order_relaxed);
        // For these two commands the wait moves past step 1, so the self-capture's answer is
        // handled as step 2 by `OutExpSwitchedOn`. `SelfCaptureSwitchedOn` does not run then, and
        // no user exposure switch-on is sent.
        if (command == ids::Cmd_StartAutoCleanup || command == ids::Cmd_SyncStart) Steps().step.fetch_add(1);
    } else {
        q2::CQ2Request_UserExpEnable enable(true);
        sent = SendCmd(enable);
        m_enableTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // Only a switch-on that went out is this driver's to switch off.
        if (sent) m_userExpOn.store(true, std::memory_order_relaxed);
        // Without a self-capture there is no step 1 answer to wait for, so the wait begins at step
        // 2, the user exposure's.
        Steps().step.fetch_add(1);
    }
    if (!sent) return OutExpEnableFailed();
    if (CLog* log = Log()) log->debug("CDetectorQ2::Enable Out Exp function");
    return 1;
}

// The common way out for a missing lock answer and a switch-on that could not be sent. It undoes
// the idle flag cleared at the start of the enable, and its false becomes the action's 0.
bool CCorvoOutExposureFlow::OutExpEnableFailed()
{
    Shared().outExpIdle.store(true, std::memory_order_relaxed);
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return false;
}

// The enable's wait, on the exchange's wait throughout: step 1 the
// self-capture switch-on's answer (a self-capture panel's, whose enable
// starts at step 1), step 2 the user exposure switch-on's (silence ends
// the cycle, the task failing with 22), steps 3 and 4 the answers to the
// Acq2 request the client's Acq2 made this state send (the first dropped;
// a refusal hands over to the disable and fails Cmd_Acq2; the second
// dropped, the wait over: 1; silence on it is the exposure's time-out,
// handed over to the disable). Silence on steps 1 and 3 hands over to the
// next step's check in the same tick.
const CCorvoOutExposureFlow::Waits::Wait CCorvoOutExposureFlow::Waits::kWaitOutExpEnable[4] = {
    {.name = "WaitOutExpEnable self-capture", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::Hook(&CCorvoOutExposureFlow::SelfCaptureSwitchedOn)}, .result = 0},
     .success = {.ops = {stepwait::Hook(&CCorvoOutExposureFlow::SelfCaptureSwitchedOn)}, .result = 0}},
    {.name = "WaitOutExpEnable user exposure", .step = 2, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Done(), stepwait::Fail(fpd::kTaskTimeout), stepwait::Call(&CCorvoOutExposureFlow::MarkOutExpIdle),
                         stepwait::Call<CCorvoOutExposureFlow>(&CCorvoOutExposureFlow::ForgetCurrentCommand), stepwait::Post(corvomsg::kMsgOutExpCycleEnded)},
                 .result = 0},
     .error = {.ops = {stepwait::Hook(&CCorvoOutExposureFlow::OutExpSwitchedOn)}, .result = 0},
     .success = {.ops = {stepwait::Hook(&CCorvoOutExposureFlow::OutExpSwitchedOn)}, .result = 0}},
    {.name = "WaitOutExpEnable Acq2 first", .step = 3, .answer = stepwait::AnswerTo(q2::Q2CMD_ACQ2), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::DropFirst(), stepwait::Done(), stepwait::Call<CCorvoOutExposureFlow>(&CCorvoOutExposureFlow::ForgetCurrentCommand),
                       stepwait::Post(corvomsg::kMsgOutExpToDisable), stepwait::FailWith(&CCorvoOutExposureFlow::FailAcq2Task, drv::kAnswerCode)},
               .result = 0},
     .success = {.ops = {stepwait::DropFirst(), stepwait::Call(&CCorvoOutExposureFlow::ArmOutExpAcq2)}, .result = 0}},
    {.name = "WaitOutExpEnable Acq2 second", .step = 4, .answer = stepwait::AnswerTo(q2::Q2CMD_ACQ2), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait OutExp Timeout:%d, setWait:%d", drv::LogArgs::kElapsedWait),
                         stepwait::Done(), stepwait::Call(&CCorvoOutExposureFlow::MarkOutExpTimedOut), stepwait::Post(corvomsg::kMsgOutExpToDisable)},
                 .result = 0},
     .error = {.ops = {stepwait::DropFirst(), stepwait::Call(&CCorvoOutExposureFlow::CheckHeldFramesLater), stepwait::Restart()}, .result = 1},
     .success = {.ops = {stepwait::DropFirst(), stepwait::Call(&CCorvoOutExposureFlow::CheckHeldFramesLater), stepwait::Restart()}, .result = 1}}};

// The result is 1 only from step 4, when the second Acq2 answer came, whether it was a success or
// a refusal. The other endings give 0 and move the machine on through their posts.
int32_t CCorvoOutExposureFlow::WaitOutExpEnable() { return StepWaits().Run(*this, Waits::kWaitOutExpEnable).result != 0; }

void CCorvoOutExposureFlow::MarkOutExpIdle() { Shared().outExpIdle.store(true, std::memory_order_relaxed); }

// Only marks the time-out. The event for it is fired later, by `ReportExposureTimeout` in the
// disable's wait.
void CCorvoOutExposureFlow::MarkOutExpTimedOut() { m_timedOut.store(true, std::memory_order_relaxed); }

void CCorvoOutExposureFlow::FailAcq2Task(int32_t code)
{
    // The command is named here because the wait's operations clear the current command before
    // this call, so a plain failure would have no Acq2 to go to.
    FailTask(ids::Cmd_Acq2, code);
}

// Runs on the first Acq2 answer. From here on Cmd_Acq2 is the current command, so later results of
// this exposure are reported under it.
void CCorvoOutExposureFlow::ArmOutExpAcq2()
{
    Shared().acq2Armed.store(true, std::memory_order_relaxed);
    Shared().currentCommand.store(ids::Cmd_Acq2, std::memory_order_relaxed);
    MarkBusy();
}

// Handles both a success and a refusal of step 1, told apart by `check.result`. A success sends
// the user exposure switch-on, which becomes the last request and so the one step 2 waits for.
int32_t CCorvoOutExposureFlow::SelfCaptureSwitchedOn(const drv::StepCheck& check)
{
    const uint8_t cmd = Link().LastRequestCmd();
    d.ResponseRing().Pop();
    auto code = static_cast<int32_t>(check.result);
    if (code == 0) {
        if (CLog* log = Log()) log->debug(outexposure_flow::kWaitAckText, cmd);
        q2::CQ2Request_UserExpEnable enable(true);
        if (SendCmd(enable)) {
            m_userExpOn.store(true, std::memory_order_relaxed);
            // Restarts the step's time so that the user exposure's answer gets the full limit and
            // not what the self-capture's answer left of it.
            StampStep();
            return 0;
        }
        // A switch-on that could not be sent joins the refusal's path below, under the time-out
        // code, so both end the cycle in the same way.
        code = fpd::kTaskTimeout;
    }
    EndWait();
    Shared().outExpIdle.store(true, std::memory_order_relaxed);
    Post(corvomsg::kMsgOutExpCycleEnded);
    FailTask(code);
    return 0;
}

// Ends the switch-on part of the enable. A refusal ends the wait and the task. A success waits out
// the panel's cleanup, reports the task and opens the window for the Acq2 hand-over.
int32_t CCorvoOutExposureFlow::OutExpSwitchedOn(const drv::StepCheck& check)
{
    Link().Responses().Clear();
    const bool selfCapture = d.IsSelfCapProduct();
    if (check.result != 0) {
        EndWait();
        Shared().outExpIdle.store(true, std::memory_order_relaxed);
        // With the flag off, a disable that follows on a self-capture panel skips the user
        // exposure and starts with the self-capture's switch-off.
        m_userExpOn.store(false, std::memory_order_relaxed);
        const int32_t command = Shared().currentCommand.load(std::memory_order_relaxed);
        // A refused Cmd_EnableOutExp on a self-capture panel goes through the disable, because the
        // self-capture was already switched on in step 1. In the other cases the cycle simply
        // ends.
        Post(command == ids::Cmd_EnableOutExp && selfCapture ? corvomsg::kMsgOutExpToDisable
                                                             : corvomsg::kMsgOutExpCycleEnded);
        FailTask(static_cast<int32_t>(check.result));
        // Cleared after `FailTask`, which is given no command and needs the current one still in
        // place.
        Shared().currentCommand.store(0, std::memory_order_relaxed);
        return 0;
    }
    if (selfCapture) {
        // The panel cleans up after the switch-on: the rest of that time.
        const int32_t cleanup = ReadAttrInt(ids::Cfg_CleanupProcessTime);
        // With a cleanup of 3000 ms, an enable at tick 10000 and now 11200, the pause is 1800 ms.
        // At tick 13500 the rest is -500 and there is no pause. The upper bound keeps the pause
        // within the configured time. A pause cut short by a machine stop returns with nothing
        // reported.
        const int32_t rest = outexposure_flow::TickDiff(static_cast<uint32_t>(cleanup) + m_enableTick.load(std::memory_order_relaxed),
                                      platform::GetTickCount());
        if (rest > 0 && rest <= cleanup && !MachineWaits().PausePolling(static_cast<uint32_t>(rest))) return 0;
    }
    StampStep();
    if (CLog* log = Log()) log->debug(outexposure_flow::kWaitAckText, Link().LastRequestCmd());
    SucceedTask();
    Shared().outExpIdle.store(true, std::memory_order_relaxed);
    // The cleanup pause counts against the window, which runs from the switch-on: after a cleanup
    // of 4000 ms about 6000 ms remain. A cleanup of 10000 ms or more leaves none, and the exposure
    // goes straight to the disable.
    OpenHandOverWindow();
    return 0;
}

int32_t CCorvoOutExposureFlow::SendOutExpAcq2()
{
    const int32_t delay = d.Flows().Acquisition().AcquisitionDelay(true);
    Shared().acqFrameInfo.store(delay, std::memory_order_relaxed);
    // The limit is extended, not replaced: 7000 ms left in the window, a delay of 2000 and the
    // extra 6000 make 15000 ms.
    Shared().ackTimeout.fetch_add(delay + outexposure_flow::kOutExpAcq2ExtraMs, std::memory_order_relaxed);
    Link().Responses().Clear();
    q2::CQ2Request_AcqAcq request(static_cast<uint16_t>(delay));
    // The action returns 0 whether or not the request went out. A failed send shows only as the
    // failed task.
    if (!SendCmd(request)) FailTask(fpd::kTaskTimeout);
    return 0;
}

// Sends the user exposure switch-on again and returns 1 when it went out, with the answer left to
// `WaitOutExpResend`. The enable tick is not renewed, so the hand-over window still counts from
// the first switch-on.
int32_t CCorvoOutExposureFlow::SendOutExpEnable()
{
    q2::CQ2Request_UserExpEnable enable(true);
    if (!SendSwitchAgain(enable)) return 0;
    m_userExpOn.store(true, std::memory_order_relaxed);
    if (CLog* log = Log()) log->debug("CDetectorQ2::Send Out-Exp Enable");
    return 1;
}

// Leaves `m_userExpOn` as it is, since this request does not switch the user exposure.
int32_t CCorvoOutExposureFlow::SendSelfCapEnable()
{
    q2::CQ2Request_SelfCaptureEnable enable(true);
    if (!SendSwitchAgain(enable)) return 0;
    if (CLog* log = Log()) log->debug("CDetectorQ2::Send Self-Cap Enable");
    return 1;
}

// Shared by both re-sends. On false the task has already been failed, so the callers only return 0
// and must not report again.
bool CCorvoOutExposureFlow::SendSwitchAgain(q2::CQ2Request& request)
{
    Shared().ackTimeout.store(outexposure_flow::kSwitchAckMs, std::memory_order_relaxed);
    ResetAckState();
    if (SendCmd(request)) return true;
    FailTask(fpd::kTaskTimeout);
    return false;
}

// The re-sent switch-on's answer (the last request), within the exchange's
// wait: the answer dropped, a refusal fails the task with its code (a
// refused enable leaves the user exposure off), a success is the task's;
// silence fails it with 22. Either way no command runs and the enable's
// wait goes on with the Acq2 steps (1).
const CCorvoOutExposureFlow::Waits::Wait CCorvoOutExposureFlow::Waits::kWaitOutExpResend{
    .name = "WaitOutExpResend", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Fail(fpd::kTaskTimeout), stepwait::Call(&CCorvoOutExposureFlow::ResumeEnableWait)},
                .result = 1},
    .error = {.ops = {stepwait::DropFirst(), stepwait::FailWithAnswer(), stepwait::Call(&CCorvoOutExposureFlow::ForgetUserExpOfEnable),
                      stepwait::Call(&CCorvoOutExposureFlow::ResumeEnableWait)},
              .result = 1},
    .success = {.ops = {stepwait::DropFirst(), stepwait::Write(LogLevel::Debug, outexposure_flow::kWaitAckText, drv::LogArgs::kCmd),
                        stepwait::Call<CCorvoOutExposureFlow>(&CCorvoOutExposureFlow::SucceedTaskKeepingCommand), stepwait::Call(&CCorvoOutExposureFlow::ResumeEnableWait)},
                .result = 1}};

int32_t CCorvoOutExposureFlow::WaitOutExpResend() { return StepWaits().Run(*this, Waits::kWaitOutExpResend).result != 0; }

void CCorvoOutExposureFlow::ForgetUserExpOfEnable()
{
    // The current command tells whether the refused switch-on was the user exposure's. Under
    // another command the flag stays. This has to run before `ResumeEnableWait`, which clears the
    // command.
    if (Shared().currentCommand.load(std::memory_order_relaxed) == ids::Cmd_EnableOutExp)
        m_userExpOn.store(false, std::memory_order_relaxed);
}

void CCorvoOutExposureFlow::ResumeEnableWait()
{
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    // The enable wait goes on with the Acq2 steps.
    Steps().Restart();
    // Steps 1 and 2 are skipped because their switch-on answers are already dealt with. The step
    // is set after the restart so that the restart does not undo it. An answer 4500 ms after the
    // first switch-on leaves 5500 ms for the Acq2, and one after 10000 ms goes to the disable.
    Steps().step.store(3, std::memory_order_relaxed);
    OpenHandOverWindow();
}

// Returns 1 only outside a gain or defect generation. The disable's wait also uses it as a guard,
// through `OutExpCycleEnded`, when the unlock's answer stays out.
int32_t CCorvoOutExposureFlow::OutExpCycleEnd()
{
    if (BackToGeneration(false)) return 0;
    RestoreState();
    return 1;
}

// --- Armed ---------------------------------------------------------------------------

int32_t CCorvoOutExposureFlow::WaitOutExpAcqAck()
{
    if (Shared().acqAckStep.load(std::memory_order_relaxed) == kAcqAckEnded) {
        Post(corvomsg::kMsgAcqAckWhileOutExpArmed);
        // The command is taken out before it is cancelled, so a later result in this state no
        // longer finds it as the current one.
        const int32_t command = Shared().currentCommand.exchange(0, std::memory_order_relaxed);
        CancelTask(command);
    }
    StepTracker& steps = Steps();
    // Only step 1 is waited for here. Once the answer has advanced the tracker or the wait has
    // ended, further ticks do nothing, so the messages below are posted once.
    if (steps.done.load(std::memory_order_relaxed) || steps.step.load(std::memory_order_relaxed) > 1) return 0;
    // Another answer ahead of it stays where it is.
    int32_t result = 0;
    // Either a Single or an Acq2 answer starts the images, but only with result 0. A refusal
    // counts as not found, and the wait then runs on to its time-out.
    const bool found = (d.GetAck(q2::Q2CMD_SINGLE, &result, false) && result == 0) ||
                       (d.GetAck(q2::Q2CMD_ACQ2, &result, false) && result == 0);
    if (steps.Advance(1, found) == StepTracker::kAdvanced) {
        d.ResponseRing().Pop();
        Shared().lastImageTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        Post(corvomsg::kMsgImageDataBegins);
        return 0;
    }
    // Counts from the step's tick and ends the wait before posting, so the abandoned acquisition
    // is posted and failed once. As elsewhere, the command is cleared after the failure has been
    // reported to it.
    if (platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)) < outexposure_flow::kArmedAckMs) return 0;
    if (CLog* log = Log()) log->debug("CDetectorQ2::Wait ACQ ACK Timeout:%d", static_cast<int32_t>(outexposure_flow::kArmedAckMs));
    EndWait();
    Post(corvomsg::kMsgAcquisitionAbandoned);
    FailTask(fpd::kTaskTimeout);
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    return 0;
}

// The failure code comes with the message that ended the acquisition, and the event carries the
// milliseconds since the wait started. An offset capture has its own failure message. Gain, defect
// and lag generations go back to their states, and any other mode ends Busy and becomes Ready.
int32_t CCorvoOutExposureFlow::OutExpImageEnd()
{
    const uint32_t code = CurrentMessage().DataEx();
    d.FireEvent(ids::Evt_AcqTimeout,
              static_cast<int32_t>(platform::TicksSince(Steps().startTick.load(std::memory_order_relaxed))));
    FailTask(static_cast<int32_t>(code));
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    if (Modes().CurrentId() == corvomode::kOffsetTemplate) {
        Post(corvomsg::kMsgOffsetCaptureFailed);
    } else if (!BackToGeneration(true)) {
        Post(corvomsg::kMsgBusyEnded);
        MarkReady();
    }
    return 1;
}

// --- The disable ---------------------------------------------------------------------

int32_t CCorvoOutExposureFlow::DisableOutExp()
{
    Shared().ackTimeout.store(outexposure_flow::kSwitchAckMs, std::memory_order_relaxed);
    MarkBusy();
    ResetAckState();
    const bool selfCapture = d.IsSelfCapProduct();
    bool sent = false;
    if (!m_userExpOn.load(std::memory_order_relaxed) && selfCapture) {
        q2::CQ2Request_SelfCaptureEnable off(false);
        sent = SendCmd(off);
        Steps().step.fetch_add(1);
    } else {
        // A self-capture panel with its user exposure on switches that off
        // first and its self-capture after the answer.
        q2::CQ2Request_UserExpEnable off(false);
        sent = SendCmd(off);
        if (!selfCapture) Steps().step.fetch_add(1);
    }
    if (sent) {
        if (CLog* log = Log()) log->debug("CDetectorQ2::Disable Out Exp function");
        return 1;
    }
    // The disable is also entered after a time-out with no command running, and then there is no
    // task to fail.
    if (Shared().currentCommand.load(std::memory_order_relaxed) != 0) FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

// Puts Cmd_Acq2 back as the running command and returns to the armed state, as the panel is still
// busy with its exposure. The refusal must be reported first, because this overwrites the command
// it belongs to.
void CCorvoOutExposureFlow::DisableRefusedBusy()
{
    Shared().acq2Armed.store(true, std::memory_order_relaxed);
    Shared().currentCommand.store(ids::Cmd_Acq2, std::memory_order_relaxed);
    d.ResponseRing().Pop();
    if (CLog* log = Log()) log->debug("CDetectorQ2::Disable Out Exp Failed: Fpd Busy...");
    // The armed wait accepts nothing once its tracker is done or past step 1, so the tracker is
    // restarted before the machine is sent back there.
    Steps().Restart();
    Post(corvomsg::kMsgOutExpDisableBackToArmed);
}

void CCorvoOutExposureFlow::ReportExposureTimeout()
{
    // The exchange fires the event once per time-out, although both the step 2 answer and the
    // silence on the unlock come through here.
    if (m_timedOut.exchange(false, std::memory_order_relaxed)) d.FireEvent(ids::Evt_ExposureTimeout, 0);
}

// The disable's three answers to the last request, on the exchange's wait:
// step 1 the user exposure switch-off's (dropped; a busy panel goes back
// to the armed Acq2, any other answer is reported and the self-capture's
// switch-off follows), step 2 the self-capture switch-off's, step 3 the
// unlock's (reported as the disable's success, Ready unless a generation
// goes on). Silence on the last is the exposure's time-out: reported with
// 22, the state resumed unless a generation goes on. Silence on steps 1
// and 2 hands over to the next step's check in the same tick. 1 when the
// disable ended outside a generation.
const CCorvoOutExposureFlow::Waits::Wait CCorvoOutExposureFlow::Waits::kWaitOutExpDisable[3] = {
    {.name = "WaitOutExpDisable user exposure", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::DropFirst(), stepwait::FailWith(&CCorvoOutExposureFlow::ReportDisableResult, drv::kAnswerCode),
                       stepwait::Write(LogLevel::Debug, outexposure_flow::kWaitAckText, drv::LogArgs::kCmd), stepwait::Call(&CCorvoOutExposureFlow::SwitchSelfCaptureOff)},
               .result = 0},
     .success = {.ops = {stepwait::DropFirst(), stepwait::Write(LogLevel::Debug, outexposure_flow::kWaitAckText, drv::LogArgs::kCmd),
                         stepwait::Call(&CCorvoOutExposureFlow::SwitchSelfCaptureOff)},
                 .result = 0},
     .toleratedCode = fpd::kDetBusy,
     .tolerated = {.ops = {stepwait::DropFirst(), stepwait::FailWith(&CCorvoOutExposureFlow::ReportDisableResult, drv::kAnswerCode),
                           stepwait::Call(&CCorvoOutExposureFlow::DisableRefusedBusy)},
                   .result = 0}},
    {.name = "WaitOutExpDisable self-capture", .step = 2, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::Hook(&CCorvoOutExposureFlow::SelfCaptureSwitchedOff)}, .result = 0},
     .success = {.ops = {stepwait::Hook(&CCorvoOutExposureFlow::SelfCaptureSwitchedOff)}, .result = 0}},
    {.name = "WaitOutExpDisable unlock", .step = 3, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Call(&CCorvoOutExposureFlow::ReportExposureTimeout),
                         stepwait::FailWith(&CCorvoOutExposureFlow::ReportDisableResult, fpd::kTaskTimeout), stepwait::Done(),
                         stepwait::Guard(&CCorvoOutExposureFlow::OutExpCycleEnded)},
                 .result = 1},
     .error = {.ops = {stepwait::Stamp(), stepwait::Restart(),
                       stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x, %d", drv::LogArgs::kCmdCode),
                       stepwait::FailWith(&CCorvoOutExposureFlow::ReportDisableResult, fpd::kOk), stepwait::Done(), stepwait::Guard(&CCorvoOutExposureFlow::ReadyUnlessGeneration)},
               .result = 1},
     .success = {.ops = {stepwait::Stamp(), stepwait::Restart(),
                         stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x, %d", drv::LogArgs::kCmdCode),
                         stepwait::FailWith(&CCorvoOutExposureFlow::ReportDisableResult, fpd::kOk), stepwait::Done(), stepwait::Guard(&CCorvoOutExposureFlow::ReadyUnlessGeneration)},
                 .result = 1}}};

int32_t CCorvoOutExposureFlow::WaitOutExpDisable() { return StepWaits().Run(*this, Waits::kWaitOutExpDisable).result != 0; }

// Runs after the user exposure's switch-off was answered, also when it was refused. The request
// sent here becomes the last one, and the new step tick gives its answer a full limit.
void CCorvoOutExposureFlow::SwitchSelfCaptureOff()
{
    q2::CQ2Request_SelfCaptureEnable off(false);
    if (SendCmd(off)) {
        StampStep();
        return;
    }
    // As it stands: the failure goes to the command, whatever it is.
    if (!BackToGeneration(false)) FailTask(fpd::kTaskTimeout);
}

// Used when the disable got through. It goes to Ready, whereas `OutExpCycleEnd` restores the state
// after a silent unlock.
bool CCorvoOutExposureFlow::ReadyUnlessGeneration()
{
    if (BackToGeneration(false)) return false;
    MarkReady();
    return true;
}

// Handles the last switch-off's answer: the self-capture's, or on a panel without one the user
// exposure's. A success goes on to the unlock as step 3. A refusal ends the wait here, and only
// one outside a generation and not for a busy panel returns 1.
int32_t CCorvoOutExposureFlow::SelfCaptureSwitchedOff(const drv::StepCheck& check)
{
    d.ResponseRing().Pop();
    ReportExposureTimeout();
    const auto g = static_cast<int32_t>(check.result);
    if (g != 0) {
        ReportDisableResult(g);
        EndWait();
        // The generation comes before the busy check, so during a gain or defect generation a busy
        // panel is not put back to the armed Acq2.
        if (BackToGeneration(false)) return 0;
        if (g == fpd::kDetBusy) {
            DisableRefusedBusy();
            return 0;
        }
        RestoreState();
        return 1;
    }
    // Cleared only when the last switch-off succeeded. After a refusal the flag stands, and the
    // next disable begins with the user exposure again.
    m_userExpOn.store(false, std::memory_order_relaxed);
    if (CLog* log = Log()) log->debug(outexposure_flow::kWaitAckText, Link().LastRequestCmd());
    q2::CQ2Request_UnLockPreemption unlock;
    if (SendCmd(unlock)) {
        StampStep();
        return 0;
    }
    // Both switch-offs are through, so an unlock that could not be sent still counts as a
    // successful disable.
    ReportDisableResult(0);
    EndWait();
    return ReadyUnlessGeneration() ? 1 : 0;
}

// --- The synchronisation lock ----------------------------------------------------------

int32_t CCorvoOutExposureFlow::SendPreemptionLock()
{
    MarkBusy();
    Link().Responses().Clear();
    // One attempt, on the last request's answers, each dropped. A missing
    // answer does not stop the synchronisation.
    const q2::Q2LockExchangeRule rule{.firstAnswerMs = q2::kLockAnswerMs,
                                      .dropRefusal = true,
                                      .dropSecond = true,
                                      .answerToLastRequest = true};
    uint32_t code = 0;
    switch (q2::ExchangePreemptionLock(Link(), MachineWaits(), outexposure_flow::kSyncLockValue, rule, code)) {
    case q2::Q2LockExchange::kNotSent:
        // Nothing holds the panel: the start fails instead of reporting a lock.
        FailTask(fpd::kTaskTimeout);
        RestoreState();
        return 0;
    case q2::Q2LockExchange::kStopped: return 0;
    case q2::Q2LockExchange::kRefused:
        FailTask(static_cast<int32_t>(code));
        RestoreState();
        return 0;
    case q2::Q2LockExchange::kNoFirstAnswer:
    case q2::Q2LockExchange::kNoSecondAnswer:
    case q2::Q2LockExchange::kLocked: break;
    }
    // The restart sets the start tick from which `WaitSyncLock` counts its hold. The command is
    // kept after the success so that `SendPreemptionUnlock` can still see a running Cmd_SyncStart.
    Steps().Restart();
    SucceedTaskKeepingCommand();
    return 1;
}

// Gives up a synchronisation that is not ended within the hold: a start at tick 5000 runs out at
// 25000. `EndWait` marks the wait done, so the cancel is posted and the task failed once. The
// result is 0 in each case.
int32_t CCorvoOutExposureFlow::WaitSyncLock()
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed)) return 0;
    if (platform::TicksSince(steps.startTick.load(std::memory_order_relaxed)) < outexposure_flow::kSyncLockHoldMs) return 0;
    EndWait();
    Post(corvomsg::kMsgSyncCancel);
    FailTask(fpd::kTaskTimeout);
    return 0;
}

int32_t CCorvoOutExposureFlow::SendPreemptionUnlock()
{
    Link().Responses().Clear();
    q2::CQ2Request_UnLockPreemption unlock;
    if (SendCmd(unlock)) {
        // The answer is only waited for, not examined.
        int32_t result = 0;
        // A negative result is a machine stop and leaves before anything is posted or reported. An
        // answer, a time-out and a request that was not sent all go on to end the synchronisation.
        if (PollAnswer(Link().LastRequestCmd(), outexposure_flow::kUnlockPollMs, outexposure_flow::kUnlockPollEveryMs, result) < 0) return 0;
    }
    if (!BackToGeneration(true)) {
        Post(corvomsg::kMsgNoLeftOverCheck);
        MarkReady();
    }
    const int32_t command = Shared().currentCommand.exchange(0, std::memory_order_relaxed);
    // A Cmd_SyncStart still current is reported as cancelled. With any other command, or none, the
    // unlock is reported as the success of Cmd_SyncCancel.
    if (command == ids::Cmd_SyncStart)
        CancelTask(ids::Cmd_SyncStart);
    else
        SucceedTask(ids::Cmd_SyncCancel);
    return 1;
}

} // namespace corvo
