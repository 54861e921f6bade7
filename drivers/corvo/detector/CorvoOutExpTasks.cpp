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
#include "drivers/corvo/detector/CorvoStepWaits.h"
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

constexpr const char* kWaitAckText = "CDetectorQ2::Wait ACK: return CMD code %x";
const char* const kTimeoutText = "CDetectorQ2::Wait OutExp Timeout:%d";

/// `a` − `b` of two ticks as a signed count, right across the wrap.
int32_t TickDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

} // namespace corvooutexp

using namespace corvooutexp;
using namespace corvotask;
namespace qw = q2::q2wait;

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

// The enable's wait, on the exchange's wait throughout: step 1 the
// self-capture switch-on's answer (a self-capture panel's, whose enable
// starts at step 1), step 2 the user exposure switch-on's (silence ends
// the cycle, the task failing with 22), steps 3 and 4 the answers to the
// Acq2 request the client's Acq2 made this state send (the first dropped;
// a refusal hands over to the disable and fails Cmd_Acq2; the second
// dropped, the wait over: 1; silence on it is the exposure's time-out,
// handed over to the disable). Silence on steps 1 and 3 hands over to the
// next step's check in the same tick.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitOutExpEnable[4] = {
    {"WaitOutExpEnable self-capture", 1, qw::AnswerToLastRequest(), qw::ExactlyWait(),
     {{qw::Next()}, 0},
     {{qw::Hook(&CDetectorQ2::SelfCaptureSwitchedOn)}, 0},
     {{qw::Hook(&CDetectorQ2::SelfCaptureSwitchedOn)}, 0}},
    {"WaitOutExpEnable user exposure", 2, qw::AnswerToLastRequest(), qw::ExactlyWait(),
     {{kWaitAckLine, qw::Done(), qw::Fail(kCodeTaskTimeout), qw::Call(&CDetectorQ2::MarkOutExpIdle),
       qw::Call(&CDetectorQ2::ForgetCurrentCommand), qw::Post(corvomsg::kMsgOutExpCycleEnded)},
      0},
     {{qw::Hook(&CDetectorQ2::OutExpSwitchedOn)}, 0},
     {{qw::Hook(&CDetectorQ2::OutExpSwitchedOn)}, 0}},
    {"WaitOutExpEnable Acq2 first", 3, qw::AnswerTo(q2::Q2CMD_ACQ2), qw::ExactlyWait(),
     {{qw::Next()}, 0},
     {{qw::DropFirst(), qw::Done(), qw::Call(&CDetectorQ2::ForgetCurrentCommand),
       qw::Post(corvomsg::kMsgOutExpToDisable), qw::FailWith(&CDetectorQ2::FailAcq2Task, q2::kQ2AnswerCode)},
      0},
     {{qw::DropFirst(), qw::Call(&CDetectorQ2::ArmOutExpAcq2)}, 0}},
    {"WaitOutExpEnable Acq2 second", 4, qw::AnswerTo(q2::Q2CMD_ACQ2), qw::ExactlyWait(),
     {{qw::Write(LogLevel::Debug, "CDetectorQ2::Wait OutExp Timeout:%d, setWait:%d", q2::Q2LogArgs::kElapsedWait),
       qw::Done(), qw::Call(&CDetectorQ2::MarkOutExpTimedOut), qw::Post(corvomsg::kMsgOutExpToDisable)},
      0},
     {{qw::DropFirst(), qw::Call(&CDetectorQ2::CheckHeldFramesLater), qw::Restart()}, 1},
     {{qw::DropFirst(), qw::Call(&CDetectorQ2::CheckHeldFramesLater), qw::Restart()}, 1}}};

bool CDetectorQ2::WaitOutExpEnable() { return m_stepWaits.Run(*this, StepWaitTable::kWaitOutExpEnable).result != 0; }

void CDetectorQ2::MarkOutExpIdle() { m_shared.outExpIdle.store(true, std::memory_order_relaxed); }

void CDetectorQ2::MarkOutExpTimedOut() { m_outExp.timedOut.store(true, std::memory_order_relaxed); }

void CDetectorQ2::FailAcq2Task(int32_t code)
{
    PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_Acq2, static_cast<uint32_t>(code));
}

void CDetectorQ2::ArmOutExpAcq2()
{
    m_shared.acq2Armed.store(true, std::memory_order_relaxed);
    m_shared.currentCommand.store(ids::Cmd_Acq2, std::memory_order_relaxed);
    GoBusy();
}

int32_t CDetectorQ2::SelfCaptureSwitchedOn(const q2::Q2StepCheck& check)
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
            return 0;
        }
        code = kCodeTaskTimeout;
    }
    EndWait();
    m_shared.outExpIdle.store(true, std::memory_order_relaxed);
    Post(corvomsg::kMsgOutExpCycleEnded);
    FailRunningCommand(code);
    return 0;
}

int32_t CDetectorQ2::OutExpSwitchedOn(const q2::Q2StepCheck& check)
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
        return 0;
    }
    if (selfCapture) {
        // The panel cleans up after the switch-on: the rest of that time.
        const int32_t cleanup = ReadAttrInt(ids::Cfg_CleanupProcessTime);
        const int32_t rest = TickDiff(static_cast<uint32_t>(cleanup) + m_outExp.enableTick.load(std::memory_order_relaxed),
                                      platform::GetTickCount());
        if (rest > 0 && rest <= cleanup && !m_waits.PausePolling(static_cast<uint32_t>(rest))) return 0;
    }
    StampStep();
    if (CLog* log = Log.Get()) log->debug(kWaitAckText, m_link.LastRequestCmd());
    SucceedRunningCommand();
    m_shared.outExpIdle.store(true, std::memory_order_relaxed);
    OpenHandOverWindow();
    return 0;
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

// The re-sent switch-on's answer (the last request), within the exchange's
// wait: the answer dropped, a refusal fails the task with its code (a
// refused enable leaves the user exposure off), a success is the task's;
// silence fails it with 22. Either way no command runs and the enable's
// wait goes on with the Acq2 steps (1).
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitOutExpResend{
    "WaitOutExpResend", 1, qw::AnswerToLastRequest(), qw::ExactlyWait(),
    {{kWaitAckLine, qw::Fail(kCodeTaskTimeout), qw::Call(&CDetectorQ2::ResumeEnableWait)}, 1},
    {{qw::DropFirst(), qw::FailWithAnswer(), qw::Call(&CDetectorQ2::ForgetUserExpOfEnable),
      qw::Call(&CDetectorQ2::ResumeEnableWait)},
     1},
    {{qw::DropFirst(), qw::Write(LogLevel::Debug, kWaitAckText, q2::Q2LogArgs::kCmd),
      qw::Call(&CDetectorQ2::PostCurrentSucceeded), qw::Call(&CDetectorQ2::ResumeEnableWait)},
     1}};

bool CDetectorQ2::WaitOutExpResend() { return m_stepWaits.Run(*this, StepWaitTable::kWaitOutExpResend).result != 0; }

void CDetectorQ2::ForgetUserExpOfEnable()
{
    if (m_shared.currentCommand.load(std::memory_order_relaxed) == ids::Cmd_EnableOutExp)
        m_outExp.userExpOn.store(false, std::memory_order_relaxed);
}

void CDetectorQ2::ResumeEnableWait()
{
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
    // The enable wait goes on with the Acq2 steps.
    Steps().Restart();
    Steps().step.store(3, std::memory_order_relaxed);
    OpenHandOverWindow();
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

// The disable's three answers to the last request, on the exchange's wait:
// step 1 the user exposure switch-off's (dropped; a busy panel goes back
// to the armed Acq2, any other answer is reported and the self-capture's
// switch-off follows), step 2 the self-capture switch-off's, step 3 the
// unlock's (reported as the disable's success, Ready unless a generation
// goes on). Silence on the last is the exposure's time-out: reported with
// 22, the state resumed unless a generation goes on. Silence on steps 1
// and 2 hands over to the next step's check in the same tick. 1 when the
// disable ended outside a generation.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitOutExpDisable[3] = {
    {"WaitOutExpDisable user exposure", 1, qw::AnswerToLastRequest(), qw::ExactlyWait(),
     {{qw::Next()}, 0},
     {{qw::DropFirst(), qw::FailWith(&CDetectorQ2::ReportDisableResult, q2::kQ2AnswerCode),
       qw::Write(LogLevel::Debug, kWaitAckText, q2::Q2LogArgs::kCmd), qw::Call(&CDetectorQ2::SwitchSelfCaptureOff)},
      0},
     {{qw::DropFirst(), qw::Write(LogLevel::Debug, kWaitAckText, q2::Q2LogArgs::kCmd),
       qw::Call(&CDetectorQ2::SwitchSelfCaptureOff)},
      0},
     kCodeBusy,
     {{qw::DropFirst(), qw::FailWith(&CDetectorQ2::ReportDisableResult, q2::kQ2AnswerCode),
       qw::Call(&CDetectorQ2::DisableRefusedBusy)},
      0}},
    {"WaitOutExpDisable self-capture", 2, qw::AnswerToLastRequest(), qw::ExactlyWait(),
     {{qw::Next()}, 0},
     {{qw::Hook(&CDetectorQ2::SelfCaptureSwitchedOff)}, 0},
     {{qw::Hook(&CDetectorQ2::SelfCaptureSwitchedOff)}, 0}},
    {"WaitOutExpDisable unlock", 3, qw::AnswerToLastRequest(), qw::ExactlyWait(),
     {{kWaitAckLine, qw::Call(&CDetectorQ2::ReportExposureTimeout),
       qw::FailWith(&CDetectorQ2::ReportDisableResult, kCodeTaskTimeout), qw::Done(),
       qw::Guard(&CDetectorQ2::OutExpCycleEnd)},
      1},
     {{qw::Stamp(), qw::Restart(),
       qw::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x, %d", q2::Q2LogArgs::kCmdCode),
       qw::FailWith(&CDetectorQ2::ReportDisableResult, 0), qw::Done(), qw::Guard(&CDetectorQ2::ReadyUnlessGeneration)},
      1},
     {{qw::Stamp(), qw::Restart(),
       qw::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x, %d", q2::Q2LogArgs::kCmdCode),
       qw::FailWith(&CDetectorQ2::ReportDisableResult, 0), qw::Done(), qw::Guard(&CDetectorQ2::ReadyUnlessGeneration)},
      1}}};

bool CDetectorQ2::WaitOutExpDisable() { return m_stepWaits.Run(*this, StepWaitTable::kWaitOutExpDisable).result != 0; }

void CDetectorQ2::SwitchSelfCaptureOff()
{
    q2::CQ2Request_SelfCaptureEnable off(false);
    if (SendCmd(off)) {
        StampStep();
        return;
    }
    // As it stands: the failure goes to the command, whatever it is.
    if (!BackToGeneration(false)) FailRunningCommand(kCodeTaskTimeout);
}

bool CDetectorQ2::ReadyUnlessGeneration()
{
    if (BackToGeneration(false)) return false;
    GoReady();
    return true;
}

int32_t CDetectorQ2::SelfCaptureSwitchedOff(const q2::Q2StepCheck& check)
{
    ResponseRing().Pop();
    ReportExposureTimeout();
    const auto g = static_cast<int32_t>(check.result);
    if (g != 0) {
        ReportDisableResult(g);
        EndWait();
        if (BackToGeneration(false)) return 0;
        if (g == kCodeBusy) {
            DisableRefusedBusy();
            return 0;
        }
        RestoreDetectorState();
        return 1;
    }
    m_outExp.userExpOn.store(false, std::memory_order_relaxed);
    if (CLog* log = Log.Get()) log->debug(kWaitAckText, m_link.LastRequestCmd());
    q2::CQ2Request_UnLockPreemption unlock;
    if (SendCmd(unlock)) {
        StampStep();
        return 0;
    }
    ReportDisableResult(0);
    EndWait();
    return ReadyUnlessGeneration() ? 1 : 0;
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
