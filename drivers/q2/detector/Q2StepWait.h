// The shapes that every Q2_FSM action of a panel exchange shares: a start
// action sends one request and sets the wait of its step; a wait action,
// on each tick of its wait state, looks for the answer to its step and
// measures the step's time limit (CDetectorQ2::StartRequest,
// CDetectorQ2::CheckStep, CDetectorQ2::FailStep; CDetectorQ2::WaitAck is
// the generic acknowledgement wait built on them).
//
// Every limit is the step's base wait plus Cfg_SubjoinDelayTime, measured
// from the step tick in unsigned 32-bit tick arithmetic, so it holds across
// the tick's wrap; its resolution is the machine's 15 ms tick.
#pragma once

#include <cstdint>

/// What the check of one step found.
enum class Q2StepOutcome {
    kPassed,       ///< the exchange is beyond this step, or done: do nothing
    kWaiting,      ///< no answer yet, within the limit: poll on the next tick
    kAcknowledged, ///< the answer came (result holds the panel's code); the step tick is now
    kTimedOut,     ///< the limit passed without an answer
};

struct Q2StepCheck {
    Q2StepOutcome outcome = Q2StepOutcome::kPassed;
    uint32_t result = 0;  ///< with kAcknowledged: 0 success, else the code
    uint32_t elapsed = 0; ///< ms since the step tick
    uint32_t limit = 0;   ///< the step's limit in ms
};
