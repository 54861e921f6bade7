#include "drivers/shared/wait/StepRunner.h"

#include <cstdarg>

#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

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

CQ2StepRunner::CQ2StepRunner(IQ2StepLink& link, IQ2StepHost& host, std::atomic<int32_t>& waitMs,
                             int32_t& subjoinDelayMs)
    : m_stepLink(link), m_host(host), m_waitMs(waitMs), m_subjoinDelayMs(subjoinDelayMs)
{
}

void CQ2StepRunner::FailStep(int32_t code)
{
    m_host.StepFail(code);
    m_host.StepState(kQ2ResumeState);
}

Q2StepCheck CQ2StepRunner::Check(int32_t step, uint8_t cmd, int32_t limitMs, bool plusSubjoin, bool successOnly)
{
    const int32_t subjoin = std::atomic_ref<int32_t>(m_subjoinDelayMs).load(std::memory_order_relaxed);
    const int32_t limit = plusSubjoin ? subjoin + limitMs : limitMs;
    return CheckStep(m_stepLink.Tracker(), step, limit, [&](uint32_t& result) {
        return m_stepLink.StepAnswer(cmd, result) && (!successOnly || result == 0);
    });
}

uint8_t CQ2StepRunner::AnswerCommand(const Q2AnswerTo& answer, uint8_t given)
{
    switch (answer.kind) {
    case Q2AnswerTo::Kind::kCommand: return answer.cmd;
    case Q2AnswerTo::Kind::kLastRequest: return m_stepLink.StepLastRequest();
    case Q2AnswerTo::Kind::kGiven: return given;
    }
    return answer.cmd;
}

int32_t CQ2StepRunner::LimitMs(const Q2WaitLimit& limit) const
{
    return limit.fromWaitMs ? m_waitMs.load(std::memory_order_relaxed) : limit.ms;
}

CQ2StepRunner::Flow CQ2StepRunner::Apply(const Q2BasicOp& op, const Q2StepCheck& check, int32_t step, uint8_t cmd,
                                       int32_t limitMs)
{
    StepTracker& steps = m_stepLink.Tracker();
    switch (op.what) {
    case Q2Do::kLog: WriteLog(op.log, check, step, cmd, limitMs); break;
    case Q2Do::kPost: m_host.StepPost(static_cast<uint32_t>(op.value)); break;
    case Q2Do::kFail: m_host.StepFail(CodeOf(op.value, check)); break;
    case Q2Do::kSucceed: m_host.StepSucceed(); break;
    case Q2Do::kCancel: m_host.StepCancel(); break;
    case Q2Do::kState: m_host.StepState(op.value); break;
    case Q2Do::kDone: steps.done.store(true, std::memory_order_relaxed); break;
    case Q2Do::kRestart: steps.Restart(); break;
    case Q2Do::kStamp: steps.stepTick.store(platform::GetTickCount(), std::memory_order_relaxed); break;
    case Q2Do::kDrop: m_stepLink.StepDrop(cmd); break;
    case Q2Do::kClear: m_stepLink.StepClear(); break;
    case Q2Do::kDropFirst: m_stepLink.StepDropFirst(); break;
    case Q2Do::kNext: return Flow::kNext;
    default: break;
    }
    return Flow::kEnd;
}

void CQ2StepRunner::WriteLog(const Q2LogLine& line, const Q2StepCheck& check, int32_t step, uint8_t cmd,
                            int32_t limitMs)
{
    CLog* log = m_host.StepLog();
    if (log == nullptr || line.text == nullptr) return;
    const auto elapsed = static_cast<int32_t>(check.elapsed);
    const auto code = static_cast<int32_t>(check.result);
    const auto command = static_cast<unsigned>(cmd);
    switch (line.args) {
    case Q2LogArgs::kNone: Emit(*log, line.level, line.text); break;
    case Q2LogArgs::kElapsed: Emit(*log, line.level, line.text, elapsed); break;
    case Q2LogArgs::kCode: Emit(*log, line.level, line.text, code); break;
    case Q2LogArgs::kElapsedLimit: Emit(*log, line.level, line.text, elapsed, limitMs); break;
    case Q2LogArgs::kLimit: Emit(*log, line.level, line.text, limitMs); break;
    case Q2LogArgs::kCmd: Emit(*log, line.level, line.text, command); break;
    case Q2LogArgs::kCmdCode: Emit(*log, line.level, line.text, command, code); break;
    case Q2LogArgs::kStepElapsed: Emit(*log, line.level, line.text, step, elapsed); break;
    case Q2LogArgs::kElapsedWait:
        Emit(*log, line.level, line.text, elapsed, m_waitMs.load(std::memory_order_relaxed));
        break;
    }
}

} // namespace q2
