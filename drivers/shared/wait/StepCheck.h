// The check of one step of a panel exchange: the one look every wait makes
// on a tick (the step runner's, for each step descriptor it runs). The step
// is passed (the exchange is beyond it, or done), still waiting,
// acknowledged (the answer came; its result is 0 or the panel's code), or
// timed out.
//
// The tick is read before the answer is looked at, and the time since the
// step tick is a signed difference: the receive thread may stamp the step
// tick (a resend) after the look took "now", which reads as no time passed,
// not as 49 days. The difference holds across the tick's wrap.
//
// Threads: the machine's thread that runs the exchange; the tracker's fields
// are atomics that the receive thread may move meanwhile.
#pragma once

#include <cstdint>
#include <utility>

#include "framework/fsm/StepTracker.h"
#include "platform/clock/TickClock.h"

namespace drv {

/// What the check of one step found.
enum class StepOutcome {
    kPassed,       ///< the exchange is beyond this step, or done: do nothing
    kWaiting,      ///< no answer yet, within the limit: poll on the next tick
    kAcknowledged, ///< the answer came (result holds the panel's code); the step tick is now
    kTimedOut,     ///< the limit passed without an answer
};

struct StepCheck {
    StepOutcome outcome = StepOutcome::kPassed;
    uint32_t result = 0;  ///< with kAcknowledged: 0 success, else the code
    uint32_t elapsed = 0; ///< ms since the step tick (0 when the tick was stamped after the look)
    uint32_t limit = 0;   ///< the step's limit in ms
};

/// Whether step `step` of `steps` is passed: the exchange is beyond it, or done.
inline bool StepPassed(const StepTracker& steps, int32_t step)
{
    return steps.step.load(std::memory_order_relaxed) > step || steps.done.load(std::memory_order_relaxed);
}

/// The outcome once the answer was looked at (at tick `now`, taken before
/// the look): an answer advances the tracker (which stamps the step tick);
/// an answer to a step that another thread's restart has left behind, or a
/// step that thread moved past, changes nothing (kPassed); without one,
/// `limitMs` becomes the tracker's wait and the step waits while fewer than
/// `limitMs` ms have passed (a limit of 0 or less times out at once).
StepCheck JudgeStep(StepTracker& steps, int32_t step, bool acknowledged, uint32_t result, uint32_t now,
                    int32_t limitMs);

/// One check of step `step` within `limitMs` of its step tick. `look(result)`
/// looks for the step's answer: true when it came, with the panel's code in
/// `result` (0 success). Not called for a passed step.
template <class Look>
StepCheck CheckStep(StepTracker& steps, int32_t step, int32_t limitMs, Look&& look)
{
    if (StepPassed(steps, step)) return {};
    const uint32_t now = platform::GetTickCount();
    uint32_t result = 0;
    const bool acknowledged = std::forward<Look>(look)(result);
    return JudgeStep(steps, step, acknowledged, result, now, limitMs);
}

} // namespace drv
