/*
 * Carries out the parts of a wait that do not depend on the owner's type. For each descriptor, the
 * header's Run template works out the command and limit here, makes the check, and then applies
 * the operations of the outcome reached. The check's elapsed time and code travel with those
 * operations, so log lines and failures report what the check saw. Changes go to the exchange
 * through its link or to the detector through its host.
 */
#include "drivers/shared/wait/StepRunner.h"

#include <cstdarg>

#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace drv {

namespace {

/// A line whose format comes from a descriptor (checked by the table test
/// of its driver, not by the compiler).
void Emit(CLog& log, LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log.VWrite(level, format, args);
    va_end(args);
}

} // namespace

CStepRunner::CStepRunner(IStepLink& link, IStepHost& host, std::atomic<int32_t>& waitMs,
                         int32_t& subjoinDelayMs)
    : m_stepLink(link), m_host(host), m_waitMs(waitMs), m_subjoinDelayMs(subjoinDelayMs)
{
}

void CStepRunner::FailStep(int32_t code)
{
    m_host.StepFail(code);
    m_host.StepState(kResumeState);
}

StepCheck CStepRunner::Check(int32_t step, uint8_t cmd, int32_t limitMs, bool plusSubjoin, bool successOnly)
{
    // The storage is a plain int32_t, so atomic_ref makes this one read atomic.
    const int32_t subjoin = std::atomic_ref<int32_t>(m_subjoinDelayMs).load(std::memory_order_relaxed);
    // With a subjoin delay of 300 and a limit of 2500, the step times out at 2800 ms.
    const int32_t limit = plusSubjoin ? subjoin + limitMs : limitMs;
    return CheckStep(m_stepLink.Tracker(), step, limit, [&](uint32_t& result) {
        // With successOnly, a coded answer leaves the step unacknowledged: its code is discarded
        // and the step waits on until the limit, then ends as silence.
        return m_stepLink.StepAnswer(cmd, result) && (!successOnly || result == 0);
    });
}

uint8_t CStepRunner::AnswerCommand(const AnswerTo& answer, uint8_t given)
{
    switch (answer.kind) {
    case AnswerTo::Kind::kCommand: return answer.cmd;
    case AnswerTo::Kind::kLastRequest: return m_stepLink.StepLastRequest();
    case AnswerTo::Kind::kGiven: return given;
    }
    return answer.cmd;
}

int32_t CStepRunner::LimitMs(const WaitLimit& limit) const
{
    // With fromWaitMs the descriptor's own ms is ignored and the wait is read afresh on each
    // check.
    return limit.fromWaitMs ? m_waitMs.load(std::memory_order_relaxed) : limit.ms;
}

CStepRunner::Flow CStepRunner::Apply(const BasicOp& op, const StepCheck& check, int32_t step, uint8_t cmd,
                                       int32_t limitMs)
{
    StepTracker& steps = m_stepLink.Tracker();
    switch (op.what) {
    case StepDo::kLog: WriteLog(op.log, check, step, cmd, limitMs); break;
    case StepDo::kPost: m_host.StepPost(static_cast<uint32_t>(op.value)); break;
    // kAnswerCode is replaced by the code the check found; other values pass unchanged.
    case StepDo::kFail: m_host.StepFail(CodeOf(op.value, check)); break;
    case StepDo::kSucceed: m_host.StepSucceed(); break;
    case StepDo::kCancel: m_host.StepCancel(); break;
    case StepDo::kState: m_host.StepState(op.value); break;
    case StepDo::kDone: steps.done.store(true, std::memory_order_relaxed); break;
    case StepDo::kRestart: steps.Restart(); break;
    // Restarts the step's time, since later checks measure elapsed from this tick.
    case StepDo::kStamp: steps.stepTick.store(platform::GetTickCount(), std::memory_order_relaxed); break;
    case StepDo::kDrop: m_stepLink.StepDrop(cmd); break;
    case StepDo::kClear: m_stepLink.StepClear(); break;
    case StepDo::kDropFirst: m_stepLink.StepDropFirst(); break;
    // Makes Run skip the outcome's remaining operations and go on to the next descriptor.
    case StepDo::kNext: return Flow::kNext;
    // Operations that need the owner are handled in Run before it calls here.
    default: break;
    }
    return Flow::kEnd;
}

void CStepRunner::WriteLog(const LogLine& line, const StepCheck& check, int32_t step, uint8_t cmd,
                            int32_t limitMs)
{
    CLog* log = m_host.StepLog();
    if (log == nullptr || line.text == nullptr) return;
    // Emit is variadic, so each argument's type and order must match what the descriptor's format
    // expects. The limit logged is the one before the subjoin delay is added.
    const auto elapsed = static_cast<int32_t>(check.elapsed);
    const auto code = static_cast<int32_t>(check.result);
    const auto command = static_cast<unsigned>(cmd);
    switch (line.args) {
    case LogArgs::kNone: Emit(*log, line.level, line.text); break;
    case LogArgs::kElapsed: Emit(*log, line.level, line.text, elapsed); break;
    case LogArgs::kCode: Emit(*log, line.level, line.text, code); break;
    case LogArgs::kElapsedLimit: Emit(*log, line.level, line.text, elapsed, limitMs); break;
    case LogArgs::kLimit: Emit(*log, line.level, line.text, limitMs); break;
    case LogArgs::kCmd: Emit(*log, line.level, line.text, command); break;
    case LogArgs::kCmdCode: Emit(*log, line.level, line.text, command, code); break;
    case LogArgs::kStepElapsed: Emit(*log, line.level, line.text, step, elapsed); break;
    case LogArgs::kElapsedWait:
        Emit(*log, line.level, line.text, elapsed, m_waitMs.load(std::memory_order_relaxed));
        break;
    }
}

} // namespace drv
