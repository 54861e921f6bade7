/*
 * Settles a step's outcome, letting the tracker's advance decide first whether the exchange has
 * already moved on.
 */
#include "drivers/shared/wait/StepCheck.h"

namespace drv {

StepCheck JudgeStep(StepTracker& steps, int32_t step, bool acknowledged, uint32_t result, uint32_t now,
                    int32_t limitMs)
{
    StepCheck check;
    if (steps.Advance(step, acknowledged) == StepTracker::kAlreadyPast) return check;
    if (acknowledged) {
        check.outcome = StepOutcome::kAcknowledged;
        check.result = result;
        return check;
    }
    steps.waitMs.store(limitMs, std::memory_order_relaxed);
    // The subtraction wraps: now 0x10 and step tick 0xFFFFFFF0 give 32. A tick stamped 1 ms after
    // now gives -1, reported as 0.
    const auto elapsed = static_cast<int32_t>(now - steps.stepTick.load(std::memory_order_relaxed));
    check.elapsed = elapsed > 0 ? static_cast<uint32_t>(elapsed) : 0;
    check.limit = limitMs > 0 ? static_cast<uint32_t>(limitMs) : 0;
    check.outcome = limitMs > 0 && elapsed < limitMs ? StepOutcome::kWaiting : StepOutcome::kTimedOut;
    return check;
}

} // namespace drv
