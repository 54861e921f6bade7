// CStepRunner: the waits of a state machine's panel exchanges. A wait
// action runs its step descriptors (StepWait.h) on each tick (Run), over
// any exchange (IStepLink) and detector (IStepHost).
//
// Ownership: one per detector object, referring to its exchange, its host,
// the exchange's wait and the Cfg_SubjoinDelayTime storage, all of which
// the detector owns and destroys after it.
// Threads: the machine's thread that runs the exchange; the exchange's wait
// and the step tracker are atomics that the receive thread's resend moves on.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "framework/fsm/StepTracker.h"

#include "drivers/shared/wait/StepWait.h"

class CLog;

namespace drv {

/// What the step waits ask of the detector. On the machine's thread.
class IStepHost {
public:
    /// Posts `event` to the main machine.
    virtual void StepPost(uint32_t event) = 0;
    /// The running task's result.
    virtual void StepFail(int32_t code) = 0;
    virtual void StepSucceed() = 0;
    virtual void StepCancel() = 0;
    /// Asks for detector state `state` (kResumeState: the state to return
    /// to when a task ends).
    virtual void StepState(int32_t state) = 0;
    virtual CLog* StepLog() = 0;

protected:
    ~IStepHost() = default;
};

/// What the step waits look at and change of the panel exchange: its step
/// tracker and its parked answers. On the machine's thread.
class IStepLink {
public:
    virtual StepTracker& Tracker() = 0;
    /// The answer to `cmd`: true when it came, with the panel's code in
    /// `result` (0 success).
    virtual bool StepAnswer(uint8_t cmd, uint32_t& result) = 0;
    /// Removes the answer to `cmd` that StepAnswer matched.
    virtual void StepDrop(uint8_t cmd) = 0;
    /// Forgets every parked answer; removes the oldest.
    virtual void StepClear() = 0;
    virtual void StepDropFirst() = 0;
    /// The command of the last request sent.
    virtual uint8_t StepLastRequest() = 0;

protected:
    ~IStepLink() = default;
};

/// What Run found: the step that decided (0 when every step was passed),
/// its check, and the action's result.
struct StepRun {
    int32_t result = 0;
    int32_t step = 0;
    StepCheck check{};
};

/// Runs step descriptors over any exchange (IStepLink) and detector
/// (IStepHost). Ownership: refers to the link, the host, the exchange's
/// wait and the Cfg_SubjoinDelayTime storage, which its owner keeps alive.
class CStepRunner {
public:
    CStepRunner(IStepLink& link, IStepHost& host, std::atomic<int32_t>& waitMs, int32_t& subjoinDelayMs);
    CStepRunner(const CStepRunner&) = delete;
    CStepRunner& operator=(const CStepRunner&) = delete;

    /// The task fails with `code` and the state returns to the one to resume.
    void FailStep(int32_t code);

    /// The check of step `step` for the answer to `cmd` within `limitMs`
    /// (plus Cfg_SubjoinDelayTime when `plusSubjoin`). An answer moves the
    /// tracker to the next step and stamps the step tick; an answer to a
    /// step that another thread's restart has left behind changes nothing.
    /// With `successOnly`, an answer with a code other than 0 counts as none.
    StepCheck Check(int32_t step, uint8_t cmd, int32_t limitMs, bool plusSubjoin, bool successOnly = false);

    /// Runs the steps of one wait in order: a passed step hands over to the
    /// next one, a waiting step ends the tick with 0, and the first step
    /// that ends runs its outcome (silence, error, tolerated or success),
    /// whose result is the action's, unless the outcome hands over (kNext).
    /// `given` is the command of the steps that wait for AnswerGiven().
    template <class Owner>
    StepRun Run(Owner& owner, std::span<const StepWait<Owner>> steps, uint8_t given = 0);
    template <class Owner>
    StepRun Run(Owner& owner, const StepWait<Owner>& step, uint8_t given = 0)
    {
        return Run(owner, std::span<const StepWait<Owner>>(&step, 1), given);
    }
    template <class Owner, size_t N>
    StepRun Run(Owner& owner, const StepWait<Owner> (&steps)[N], uint8_t given = 0)
    {
        return Run(owner, std::span<const StepWait<Owner>>(steps, N), given);
    }

    std::atomic<int32_t>& WaitMs() { return m_waitMs; }
    /// Cfg_SubjoinDelayTime as it is now.
    int32_t SubjoinDelayMs() const { return std::atomic_ref<int32_t>(m_subjoinDelayMs).load(std::memory_order_relaxed); }

protected:
    IStepHost& Host() { return m_host; }

private:
    /// What an outcome's own operations came to.
    enum class Flow { kEnd, kNext };

    uint8_t AnswerCommand(const AnswerTo& answer, uint8_t given);
    int32_t LimitMs(const WaitLimit& limit) const;
    /// One operation that needs nothing of the owner.
    Flow Apply(const BasicOp& op, const StepCheck& check, int32_t step, uint8_t cmd, int32_t limitMs);
    void WriteLog(const LogLine& line, const StepCheck& check, int32_t step, uint8_t cmd, int32_t limitMs);
    static int32_t CodeOf(int32_t value, const StepCheck& check)
    {
        return value == kAnswerCode ? static_cast<int32_t>(check.result) : value;
    }

    IStepLink& m_stepLink;
    IStepHost& m_host;
    std::atomic<int32_t>& m_waitMs;
    int32_t& m_subjoinDelayMs;
};

template <class Owner>
StepRun CStepRunner::Run(Owner& owner, std::span<const StepWait<Owner>> steps, uint8_t given)
{
    for (const StepWait<Owner>& wait : steps) {
        const uint8_t cmd = AnswerCommand(wait.answer, given);
        const int32_t limitMs = LimitMs(wait.limit);
        const StepCheck check = Check(wait.step, cmd, limitMs, wait.limit.plusSubjoin, wait.answer.successOnly);
        if (check.outcome == StepOutcome::kPassed) continue;
        StepRun run{0, wait.step, check};
        if (check.outcome == StepOutcome::kWaiting) return run;

        const StepEnd<Owner>* end = &wait.silence;
        if (check.outcome == StepOutcome::kAcknowledged) {
            if (check.result == 0)
                end = &wait.success;
            else if (wait.toleratedCode != 0 && check.result == static_cast<uint32_t>(wait.toleratedCode))
                end = &wait.tolerated;
            else
                end = &wait.error;
        }
        run.result = end->result;
        Flow flow = Flow::kEnd;
        for (const StepOp<Owner>& op : end->ops) {
            if (op.what == StepDo::kEnd) break;
            if (op.what == StepDo::kCall) {
                if (op.testCall)
                    (owner.*op.target.test)();
                else
                    (owner.*op.target.call)();
            } else if (op.what == StepDo::kGuard) {
                if (!(owner.*op.target.test)()) {
                    run.result = 0;
                    break;
                }
            } else if (op.what == StepDo::kFailWith) {
                (owner.*op.target.fail)(CodeOf(op.value, check));
            } else if (op.what == StepDo::kHook) {
                run.result = (owner.*op.target.hook)(check);
            } else {
                flow = Apply(BasicOp{op.what, op.value, op.log}, check, wait.step, cmd, limitMs);
                if (flow == Flow::kNext) break;
            }
        }
        if (flow == Flow::kNext) continue;
        return run;
    }
    return {};
}

} // namespace drv
