// CCorvoOutExposureFlow: the out-of-panel exposure and synchronisation tasks
// of Q2_FSM. The enable (with the preemption lock on self-capture panels),
// its wait up to the Acq2 hand-over, the re-enable, the armed wait for the
// panel's own acquisition, the end of that acquisition, the disable with its
// three answers, and the lock and unlock around a synchronised acquisition.
//
// The lock exchanges, the unlock poll and the pauses hold the machine's
// thread; every one of them follows the process tick and ends at once when
// the machine is asked to stop (the detector's machine waits). A wait that
// ends its task (a failure, a time-out, a hand-over to the disable) takes no
// further answers until the next start, so that its posts are made once.
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action and member on the machine's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CCorvoOutExposureFlow final : public CCorvoFlow {
public:
    explicit CCorvoOutExposureFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoOutExposureFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CCorvoFlowSet::OutExposure);
    }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t EnableOutExp();
    int32_t WaitOutExpEnable();
    int32_t SendOutExpAcq2();
    int32_t SendOutExpEnable();
    int32_t SendSelfCapEnable();
    int32_t WaitOutExpResend();
    int32_t OutExpCycleEnd();
    /// OutExpCycleEnd as a step wait's guard (the step-wait operations take
    /// bool members).
    bool OutExpCycleEnded() { return OutExpCycleEnd() != 0; }
    int32_t WaitOutExpAcqAck();
    int32_t OutExpImageEnd();
    int32_t DisableOutExp();
    int32_t WaitOutExpDisable();
    int32_t SendPreemptionLock();
    int32_t WaitSyncLock();
    int32_t SendPreemptionUnlock();

    /// The flow's step waits: 1 when the enable's wait handed over to the
    /// acquiring state, the re-sent switch-on was answered or silent, or the
    /// disable ended outside a generation.
    struct Waits {
        using Wait = drv::StepWait<CCorvoOutExposureFlow>;
        static const Wait kWaitOutExpEnable[4];
        static const Wait kWaitOutExpResend;
        static const Wait kWaitOutExpDisable[3];
    };

private:
    /// A gain or defect generation (and, when `withLag`, a lag generation)
    /// is posted back to its state: true; false for any other mode.
    bool BackToGeneration(bool withLag);
    /// The result `code` (0 success) for the running command, when one runs; it is cleared.
    void ReportDisableResult(int32_t code);
    /// The Acq2 hand-over's window from the switch-on, as the step limit; a
    /// window already over hands over to the disable.
    void OpenHandOverWindow();
    /// The enable's lock in two attempts: 1 locked or given up after two
    /// refusals, 0 an answer missing, -1 the machine stops.
    int32_t LockForOutExp();
    bool OutExpEnableFailed();
    /// The enable wait's switch-on answers (self-capture, user exposure) and
    /// the disable wait's self-capture switch-off answer: the wait's result.
    int32_t SelfCaptureSwitchedOn(const drv::StepCheck& check);
    int32_t OutExpSwitchedOn(const drv::StepCheck& check);
    bool SendSwitchAgain(q2::CQ2Request& request);
    void DisableRefusedBusy();
    void ReportExposureTimeout();
    int32_t SelfCaptureSwitchedOff(const drv::StepCheck& check);
    /// The out-of-panel exposure idle; its exposure timed out.
    void MarkOutExpIdle();
    void MarkOutExpTimedOut();
    /// Cmd_Acq2's task fails with `code`.
    void FailAcq2Task(int32_t code);
    /// The Acq2 the enable's state sent was taken: armed, Cmd_Acq2 runs, Busy.
    void ArmOutExpAcq2();
    /// A refused enable leaves the user exposure off.
    void ForgetUserExpOfEnable();
    /// After the re-sent switch-on: no command runs, and the enable's wait
    /// goes on at its Acq2 steps with the hand-over's window.
    void ResumeEnableWait();
    /// The self-capture's switch-off sent (the step tick stamped); not
    /// sent, the running command fails with 22 unless a generation goes on.
    void SwitchSelfCaptureOff();
    /// Back to a generation (false), or Ready (true).
    bool ReadyUnlessGeneration();
    /// The acquisition flow's: a plain acquisition asks for held frames at
    /// the next connection (the Acq2 hand-over's answer).
    void CheckHeldFramesLater();

    /// Whether this driver switched the user exposure on, whether the Acq2
    /// hand-over came too late, and the tick of the switch-on.
    std::atomic<bool> m_userExpOn{false};
    std::atomic<bool> m_timedOut{false};
    std::atomic<uint32_t> m_enableTick{0};
};

} // namespace corvo
