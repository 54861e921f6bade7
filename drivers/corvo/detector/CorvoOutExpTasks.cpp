// corvo::CDetectorQ2's out-of-panel exposure and synchronisation tasks: the
// enable (with the preemption lock on self-capture panels), its wait up to
// the Acq2 hand-over, the re-enable, the armed wait for the panel's own
// acquisition, the end of that acquisition, the disable with its three
// answers, and the lock and unlock around a synchronised acquisition.
//
// The machine's thread. The lock exchanges, the unlock poll and the pauses
// hold it; every one of them follows the process tick and ends at once when
// the machine is asked to stop (MachineWaits). Times that cross the tick's
// wrap are signed 32-bit differences of the unsigned ticks. A wait that ends
// its task (a failure, a time-out, a hand-over to the disable) takes no
// further answers until the next start, so that its posts are made once.
#include <algorithm>
#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoModeKinds.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace corvooutexp {

constexpr int32_t kSwitchAckMs = 6000;
/// The lock values: the enable holds the panel for 20 s, the synchronised
/// acquisition for 10 s.
constexpr uint16_t kEnableLockValue = 20000;
constexpr uint16_t kSyncLockValue = 10000;
constexpr int32_t kLockAttempts = 2;
constexpr uint32_t kLockAnswerMs = 6000;
constexpr uint32_t kLockRetryPauseMs = 400;
/// The Acq2 hand-over must come within this long of the switch-on.
constexpr uint32_t kHandOverWindowMs = 10000;
constexpr int32_t kOutExpAcq2ExtraMs = 6000;
constexpr uint32_t kArmedAckMs = 10000;
constexpr uint32_t kSyncLockHoldMs = 20000;
constexpr uint32_t kUnlockPollMs = 5999;
constexpr uint32_t kUnlockPollEveryMs = 10;
/// AcqAckStep once the panel reported the end of its Acq2 acquisition.
constexpr int32_t kAcqAckStepDone = 2;
constexpr int32_t kCodeBusy = fpd::kDetBusy;

const char* const kWaitAckText = "CDetectorQ2::Wait ACK: return CMD code %x";
const char* const kTimeoutText = "CDetectorQ2::Wait OutExp Timeout:%d";

/// `a` − `b` of two ticks as a signed count, right across the wrap.
int32_t TickDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

} // namespace corvooutexp

using namespace corvooutexp;
using namespace corvotask;

// --- Shared pieces ------------------------------------------------------------------

bool CDetectorQ2::BackToGeneration(bool withLag)
{
    const int32_t mode = m_modes.CurrentId();
    if (mode == corvomode::kGainTemplate) {
        Post(corvomsg::kMsgBackToGain);
        return true;
    }
    if (corvomode::IsDefectGeneration(mode)) {
        Post(corvomsg::kMsgBackToDefect);
        return true;
    }
    if (withLag && mode == corvomode::kLagTemplate) {
        Post(corvomsg::kMsgBackToLag);
        return true;
    }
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

void CDetectorQ2::ReportDisableResult(int32_t code)
{
    const int32_t command = m_shared.currentCommand.exchange(0, std::memory_order_relaxed);
    if (command == 0) return;
    if (code == 0)
        PostWithData(corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(command), 0);
    else
        PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(command), static_cast<uint32_t>(code));
}

void CDetectorQ2::OpenHandOverWindow()
{
    StampStep();
    m_outExp.timedOut.store(false, std::memory_order_relaxed);
    const int32_t left =
        TickDiff(m_outExp.enableTick.load(std::memory_order_relaxed) + kHandOverWindowMs, platform::GetTickCount());
    m_shared.ackTimeout.store(left, std::memory_order_relaxed);
    if (left > 0) {
        m_shared.acqAckStep.store(0, std::memory_order_relaxed);
        return;
    }
    if (CLog* log = Log.Get()) log->debug(kTimeoutText, left);
    m_outExp.timedOut.store(true, std::memory_order_relaxed);
    EndWait();
    Post(corvomsg::kMsgOutExpToDisable);
}

// --- The enable --------------------------------------------------------------------

int32_t CDetectorQ2::LockForOutExp()
{
    for (int32_t attempt = 0; attempt < kLockAttempts; ++attempt) {
        q2::CQ2Request_PreemptionLock lock(kEnableLockValue);
        if (!SendCmd(lock)) continue;
        const uint8_t cmd = m_link.LastRequestCmd();
        uint32_t result = 0;
        const int32_t first = m_waits.AwaitAnswer(cmd, platform::GetTickCount(), kLockAnswerMs, result);
        if (first <= 0) return first;
        m_link.Drop(cmd);
        if (result != 0) {
            // Refused: once more after a pause, then on without the lock.
            if (!m_waits.PausePolling(kLockRetryPauseMs)) return -1;
            continue;
        }
        const int32_t second = m_waits.AwaitAnswer(cmd, platform::GetTickCount(), kLockAnswerMs, result);
        if (second <= 0) return second;
        m_link.Drop(cmd);
        return 1;
    }
    return 1;
}

bool CDetectorQ2::EnableOutExp()
{
    m_shared.ackTimeout.store(kSwitchAckMs, std::memory_order_relaxed);
    GoBusy();
    m_shared.outExpIdle.store(false, std::memory_order_relaxed);
    m_link.Responses().Clear();
    const bool selfCapture = IsSelfCapProduct();
    if (selfCapture) {
        const int32_t locked = LockForOutExp();
        if (locked < 0) return false;
        if (locked == 0) return OutExpEnableFailed();
    }
    ResetAckState();
    bool sent = false;
    if (selfCapture) {
        q2::CQ2Request_SelfCaptureEnable enable(true);
        sent = SendCmd(enable);
        m_outExp.enableTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        const int32_t command = m_shared.currentCommand.load(std::memory_order_relaxed);
        if (command == ids::Cmd_StartAutoCleanup || command == ids::Cmd_SyncStart) Steps().step.fetch_add(1);
    } else {
        q2::CQ2Request_UserExpEnable enable(true);
        sent = SendCmd(enable);
        m_outExp.enableTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // Only a switch-on that went out is this driver's to switch off.
        if (sent) m_outExp.userExpOn.store(true, std::memory_order_relaxed);
        Steps().step.fetch_add(1);
    }
    if (!sent) return OutExpEnableFailed();
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Enable Out Exp function");
    return true;
}

bool CDetectorQ2::OutExpEnableFailed()
{
    m_shared.outExpIdle.store(true, std::memory_order_relaxed);
    FailRunningCommand(kCodeTaskTimeout);
    RestoreDetectorState();
    return false;
}

bool CDetectorQ2::WaitOutExpEnable()
{
    const auto limit = static_cast<uint32_t>(std::max(m_shared.ackTimeout.load(std::memory_order_relaxed), 0));
    q2::Q2StepCheck check = CheckStep(1, m_link.LastRequestCmd(), limit, false);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) return SelfCaptureSwitchedOn(check);
    if (check.outcome == q2::Q2StepOutcome::kWaiting) return false;
    check = CheckStep(2, m_link.LastRequestCmd(), limit);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) return OutExpSwitchedOn(check);
    if (check.outcome == q2::Q2StepOutcome::kTimedOut) {
        EndWait();
        FailRunningCommand(kCodeTaskTimeout);
        m_shared.outExpIdle.store(true, std::memory_order_relaxed);
        m_shared.currentCommand.store(0, std::memory_order_relaxed);
        Post(corvomsg::kMsgOutExpCycleEnded);
        return false;
    }
    if (check.outcome == q2::Q2StepOutcome::kWaiting) return false;
    // Steps 3 and 4: the answers to the Acq2 request the client's Acq2 made
    // this state send.
    check = CheckStep(3, q2::Q2CMD_ACQ2, limit, false);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        ResponseRing().Pop();
        if (check.result != 0) {
            EndWait();
            m_shared.currentCommand.store(0, std::memory_order_relaxed);
            Post(corvomsg::kMsgOutExpToDisable);
            PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_Acq2, check.result);
            return false;
        }
        m_shared.acq2Armed.store(true, std::memory_order_relaxed);
        m_shared.currentCommand.store(ids::Cmd_Acq2, std::memory_order_relaxed);
        GoBusy();
        return false;
    }
    if (check.outcome == q2::Q2StepOutcome::kWaiting) return false;
    check = CheckStep(4, q2::Q2CMD_ACQ2, limit, false);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        ResponseRing().Pop();
        CheckHeldFramesLater();
        Steps().Restart();
        return true;
    }
    if (check.outcome != q2::Q2StepOutcome::kTimedOut) return false;
    if (CLog* log = Log.Get())
        log->debug("CDetectorQ2::Wait OutExp Timeout:%d, setWait:%d", static_cast<int32_t>(check.elapsed),
                   m_shared.ackTimeout.load(std::memory_order_relaxed));
    EndWait();
    m_outExp.timedOut.store(true, std::memory_order_relaxed);
    Post(corvomsg::kMsgOutExpToDisable);
    return false;
}

bool CDetectorQ2::SelfCaptureSwitchedOn(const q2::Q2StepCheck& check)
{
    const uint8_t cmd = m_link.LastRequestCmd();
    ResponseRing().Pop();
    auto code = static_cast<int32_t>(check.result);
    if (code == 0) {
        if (CLog* log = Log.Get()) log->debug(kWaitAckText, cmd);
        q2::CQ2Request_UserExpEnable enable(true);
        if (SendCmd(enable)) {
            m_outExp.userExpOn.store(true, std::memory_order_relaxed);
            StampStep();
            return false;
        }
        code = kCodeTaskTimeout;
    }
    EndWait();
    m_shared.outExpIdle.store(true, std::memory_order_relaxed);
    Post(corvomsg::kMsgOutExpCycleEnded);
    FailRunningCommand(code);
    return false;
}

bool CDetectorQ2::OutExpSwitchedOn(const q2::Q2StepCheck& check)
{
    m_link.Responses().Clear();
    const bool selfCapture = IsSelfCapProduct();
    if (check.result != 0) {
        EndWait();
        m_shared.outExpIdle.store(true, std::memory_order_relaxed);
        m_outExp.userExpOn.store(false, std::memory_order_relaxed);
        const int32_t command = m_shared.currentCommand.load(std::memory_order_relaxed);
        Post(command == ids::Cmd_EnableOutExp && selfCapture ? corvomsg::kMsgOutExpToDisable
                                                             : corvomsg::kMsgOutExpCycleEnded);
        FailRunningCommand(static_cast<int32_t>(check.result));
        m_shared.currentCommand.store(0, std::memory_order_relaxed);
        return false;
    }
    if (selfCapture) {
        // The panel cleans up after the switch-on: the rest of that time.
        const int32_t cleanup = ReadAttrInt(ids::Cfg_CleanupProcessTime);
        const int32_t rest = TickDiff(static_cast<uint32_t>(cleanup) + m_outExp.enableTick.load(std::memory_order_relaxed),
                                      platform::GetTickCount());
        if (rest > 0 && rest <= cleanup && !m_waits.PausePolling(static_cast<uint32_t>(rest))) return false;
    }
    StampStep();
    if (CLog* log = Log.Get()) log->debug(kWaitAckText, m_link.LastRequestCmd());
    SucceedRunningCommand();
    m_shared.outExpIdle.store(true, std::memory_order_relaxed);
    OpenHandOverWindow();
    return false;
}

bool CDetectorQ2::SendOutExpAcq2()
{
    const int32_t d = AcquisitionDelay(true);
    m_shared.acqFrameInfo.store(d, std::memory_order_relaxed);
    m_shared.ackTimeout.fetch_add(d + kOutExpAcq2ExtraMs, std::memory_order_relaxed);
    m_link.Responses().Clear();
    q2::CQ2Request_AcqAcq request(static_cast<uint16_t>(d));
    if (!SendCmd(request)) FailRunningCommand(kCodeTaskTimeout);
    return false;
}

bool CDetectorQ2::SendOutExpEnable()
{
    q2::CQ2Request_UserExpEnable enable(true);
    if (!SendSwitchAgain(enable)) return false;
    m_outExp.userExpOn.store(true, std::memory_order_relaxed);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Send Out-Exp Enable");
    return true;
}

bool CDetectorQ2::SendSelfCapEnable()
{
    q2::CQ2Request_SelfCaptureEnable enable(true);
    if (!SendSwitchAgain(enable)) return false;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Send Self-Cap Enable");
    return true;
}

bool CDetectorQ2::SendSwitchAgain(q2::CQ2Request& request)
{
    m_shared.ackTimeout.store(kSwitchAckMs, std::memory_order_relaxed);
    ResetAckState();
    if (SendCmd(request)) return true;
    FailRunningCommand(kCodeTaskTimeout);
    return false;
}

bool CDetectorQ2::WaitOutExpResend()
{
    const uint8_t cmd = m_link.LastRequestCmd();
    const q2::Q2StepCheck check =
        CheckStep(1, cmd, static_cast<uint32_t>(std::max(m_shared.ackTimeout.load(std::memory_order_relaxed), 0)));
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        ResponseRing().Pop();
        if (check.result != 0) {
            FailRunningCommand(static_cast<int32_t>(check.result));
            if (m_shared.currentCommand.load(std::memory_order_relaxed) == ids::Cmd_EnableOutExp)
                m_outExp.userExpOn.store(false, std::memory_order_relaxed);
        } else {
            if (CLog* log = Log.Get()) log->debug(kWaitAckText, cmd);
            PostWithData(corvomsg::kMsgTaskSucceeded,
                         static_cast<uint32_t>(m_shared.currentCommand.load(std::memory_order_relaxed)), 0);
        }
    } else if (check.outcome == q2::Q2StepOutcome::kTimedOut) {
        FailRunningCommand(kCodeTaskTimeout);
    } else {
        return false;
    }
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
    // The enable wait goes on with the Acq2 steps.
    Steps().Restart();
    Steps().step.store(3, std::memory_order_relaxed);
    OpenHandOverWindow();
    return true;
}

bool CDetectorQ2::OutExpCycleEnd()
{
    if (BackToGeneration(false)) return false;
    RestoreDetectorState();
    return true;
}

// --- Armed ---------------------------------------------------------------------------

bool CDetectorQ2::WaitOutExpAcqAck()
{
    if (m_shared.acqAckStep.load(std::memory_order_relaxed) == kAcqAckStepDone) {
        Post(corvomsg::kMsgAcqAckWhileOutExpArmed);
        const int32_t command = m_shared.currentCommand.exchange(0, std::memory_order_relaxed);
        PostWithData(corvomsg::kMsgTaskCanceled, static_cast<uint32_t>(command), 0);
    }
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed) || steps.step.load(std::memory_order_relaxed) > 1) return false;
    // Another answer ahead of it stays where it is.
    int32_t result = 0;
    const bool found = (GetAck(q2::Q2CMD_SINGLE, &result, false) && result == 0) ||
                       (GetAck(q2::Q2CMD_ACQ2, &result, false) && result == 0);
    if (steps.Advance(1, found) == StepTracker::kAdvanced) {
        ResponseRing().Pop();
        m_shared.lastImageTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        Post(corvomsg::kMsgImageDataBegins);
        return false;
    }
    if (platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)) < kArmedAckMs) return false;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Wait ACQ ACK Timeout:%d", static_cast<int32_t>(kArmedAckMs));
    EndWait();
    Post(corvomsg::kMsgAcquisitionAbandoned);
    FailRunningCommand(kCodeTaskTimeout);
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
    return false;
}

bool CDetectorQ2::OutExpImageEnd()
{
    const uint32_t code = CurrentMessage().DataEx();
    FireEvent(ids::Evt_AcqTimeout,
              static_cast<int32_t>(platform::TicksSince(Steps().startTick.load(std::memory_order_relaxed))));
    FailRunningCommand(static_cast<int32_t>(code));
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
    if (m_modes.CurrentId() == corvomode::kOffsetTemplate) {
        Post(corvomsg::kMsgOffsetCaptureFailed);
    } else if (!BackToGeneration(true)) {
        Post(corvomsg::kMsgBusyEnded);
        GoReady();
    }
    return true;
}

// --- The disable ---------------------------------------------------------------------

bool CDetectorQ2::DisableOutExp()
{
    m_shared.ackTimeout.store(kSwitchAckMs, std::memory_order_relaxed);
    GoBusy();
    ResetAckState();
    const bool selfCapture = IsSelfCapProduct();
    bool sent = false;
    if (!m_outExp.userExpOn.load(std::memory_order_relaxed) && selfCapture) {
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
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Disable Out Exp function");
        return true;
    }
    if (m_shared.currentCommand.load(std::memory_order_relaxed) != 0) FailRunningCommand(kCodeTaskTimeout);
    RestoreDetectorState();
    return false;
}

void CDetectorQ2::DisableRefusedBusy()
{
    m_shared.acq2Armed.store(true, std::memory_order_relaxed);
    m_shared.currentCommand.store(ids::Cmd_Acq2, std::memory_order_relaxed);
    ResponseRing().Pop();
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Disable Out Exp Failed: Fpd Busy...");
    Steps().Restart();
    Post(corvomsg::kMsgOutExpDisableBackToArmed);
}

void CDetectorQ2::ReportExposureTimeout()
{
    if (m_outExp.timedOut.exchange(false, std::memory_order_relaxed)) FireEvent(ids::Evt_ExposureTimeout, 0);
}

bool CDetectorQ2::WaitOutExpDisable()
{
    const uint8_t cmd = m_link.LastRequestCmd();
    const auto limit = static_cast<uint32_t>(std::max(m_shared.ackTimeout.load(std::memory_order_relaxed), 0));
    q2::Q2StepCheck check = CheckStep(1, cmd, limit, false);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        ResponseRing().Pop();
        const auto f = static_cast<int32_t>(check.result);
        if (f != 0) ReportDisableResult(f);
        if (f == kCodeBusy) {
            DisableRefusedBusy();
            return false;
        }
        if (CLog* log = Log.Get()) log->debug(kWaitAckText, cmd);
        q2::CQ2Request_SelfCaptureEnable off(false);
        if (SendCmd(off)) {
            StampStep();
            return false;
        }
        // As it stands: the failure goes to the command, whatever it is.
        if (!BackToGeneration(false)) FailRunningCommand(kCodeTaskTimeout);
        return false;
    }
    if (check.outcome == q2::Q2StepOutcome::kWaiting) return false;
    check = CheckStep(2, m_link.LastRequestCmd(), limit, false);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) return SelfCaptureSwitchedOff(check);
    if (check.outcome == q2::Q2StepOutcome::kWaiting) return false;
    check = CheckStep(3, m_link.LastRequestCmd(), limit);
    if (check.outcome == q2::Q2StepOutcome::kAcknowledged) {
        StampStep();
        Steps().Restart();
        if (CLog* log = Log.Get())
            log->debug("CDetectorQ2::Wait ACK: return CMD code %x, %d", m_link.LastRequestCmd(),
                       static_cast<int32_t>(check.result));
        ReportDisableResult(0);
        EndWait();
        if (BackToGeneration(false)) return false;
        GoReady();
        return true;
    }
    if (check.outcome != q2::Q2StepOutcome::kTimedOut) return false;
    ReportExposureTimeout();
    ReportDisableResult(kCodeTaskTimeout);
    EndWait();
    if (BackToGeneration(false)) return false;
    RestoreDetectorState();
    return true;
}

bool CDetectorQ2::SelfCaptureSwitchedOff(const q2::Q2StepCheck& check)
{
    ResponseRing().Pop();
    ReportExposureTimeout();
    const auto g = static_cast<int32_t>(check.result);
    if (g != 0) {
        ReportDisableResult(g);
        EndWait();
        if (BackToGeneration(false)) return false;
        if (g == kCodeBusy) {
            DisableRefusedBusy();
            return false;
        }
        RestoreDetectorState();
        return true;
    }
    m_outExp.userExpOn.store(false, std::memory_order_relaxed);
    if (CLog* log = Log.Get()) log->debug(kWaitAckText, m_link.LastRequestCmd());
    q2::CQ2Request_UnLockPreemption unlock;
    if (SendCmd(unlock)) {
        StampStep();
        return false;
    }
    ReportDisableResult(0);
    EndWait();
    if (BackToGeneration(false)) return false;
    GoReady();
    return true;
}

// --- The synchronisation lock ----------------------------------------------------------

bool CDetectorQ2::SendPreemptionLock()
{
    GoBusy();
    m_link.Responses().Clear();
    q2::CQ2Request_PreemptionLock lock(kSyncLockValue);
    if (!SendCmd(lock)) {
        // Nothing holds the panel: the start fails instead of reporting a lock.
        FailRunningCommand(kCodeTaskTimeout);
        RestoreDetectorState();
        return false;
    }
    const uint8_t cmd = m_link.LastRequestCmd();
    uint32_t result = 0;
    // A missing or second answer does not stop the synchronisation.
    const int32_t first = m_waits.AwaitAnswer(cmd, platform::GetTickCount(), kLockAnswerMs, result);
    if (first < 0) return false;
    if (first > 0) {
        m_link.Drop(cmd);
        if (result != 0) {
            FailRunningCommand(static_cast<int32_t>(result));
            RestoreDetectorState();
            return false;
        }
        const int32_t second = m_waits.AwaitAnswer(cmd, platform::GetTickCount(), kLockAnswerMs, result);
        if (second < 0) return false;
        if (second > 0) m_link.Drop(cmd);
    }
    Steps().Restart();
    PostWithData(corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(m_shared.currentCommand.load()), 0);
    return true;
}

bool CDetectorQ2::WaitSyncLock()
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed)) return false;
    if (platform::TicksSince(steps.startTick.load(std::memory_order_relaxed)) < kSyncLockHoldMs) return false;
    EndWait();
    Post(corvomsg::kMsgSyncCancel);
    FailRunningCommand(kCodeTaskTimeout);
    return false;
}

bool CDetectorQ2::SendPreemptionUnlock()
{
    m_link.Responses().Clear();
    q2::CQ2Request_UnLockPreemption unlock;
    if (SendCmd(unlock)) {
        // The answer is only waited for, not examined.
        int32_t result = 0;
        if (PollAnswer(m_link.LastRequestCmd(), kUnlockPollMs, kUnlockPollEveryMs, result) < 0) return false;
    }
    if (!BackToGeneration(true)) {
        Post(corvomsg::kMsgNoLeftOverCheck);
        GoReady();
    }
    const int32_t command = m_shared.currentCommand.exchange(0, std::memory_order_relaxed);
    if (command == ids::Cmd_SyncStart)
        PostWithData(corvomsg::kMsgTaskCanceled, ids::Cmd_SyncStart, 0);
    else
        PostWithData(corvomsg::kMsgTaskSucceeded, ids::Cmd_SyncCancel, 0);
    return true;
}

} // namespace corvo
