// StepTracker: the progress of a protocol driver's multi-step exchange with
// its panel (which step's acknowledgement is awaited, and since when). One
// per detector object.
//
// Threads: the driver's state machine thread restarts and advances it; the
// connection's receive thread may restart it too (a driver that empties its
// answers on a panel push) and stamps the step tick (a resend). Every field
// is therefore an atomic of its own (relaxed: no field orders another).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock/TickClock.h"

struct StepTracker {
    /// Outcomes of Advance, also kept in stepState.
    static constexpr int32_t kWaiting = 0;
    static constexpr int32_t kAdvanced = 1;
    static constexpr int32_t kAlreadyPast = 2;

    /// Step 1 awaited, nothing advanced, both ticks now, no wait set.
    StepTracker() : startTick(platform::GetTickCount()), stepTick(startTick.load()) {}
    StepTracker(const StepTracker&) = delete;
    StepTracker& operator=(const StepTracker&) = delete;

    /// A new exchange: step 1, waiting, not done, both ticks now, no wait.
    /// Returns the tick.
    uint32_t Restart()
    {
        const uint32_t now = platform::GetTickCount();
        step.store(1, std::memory_order_relaxed);
        stepState.store(kWaiting, std::memory_order_relaxed);
        done.store(false, std::memory_order_relaxed);
        startTick.store(now, std::memory_order_relaxed);
        stepTick.store(now, std::memory_order_relaxed);
        waitMs.store(0, std::memory_order_relaxed);
        return now;
    }

    /// The outcome of checking step `n`: kAlreadyPast when the exchange is
    /// beyond it; kWaiting without an acknowledgement; kAdvanced with one,
    /// which makes step n + 1 current and stamps the step tick. The outcome
    /// is also stored in stepState.
    int32_t Advance(int32_t n, bool acknowledged)
    {
        int32_t outcome = kWaiting;
        if (n < step.load(std::memory_order_relaxed)) {
            outcome = kAlreadyPast;
        } else if (acknowledged) {
            step.store(n + 1, std::memory_order_relaxed);
            stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
            outcome = kAdvanced;
        }
        stepState.store(outcome, std::memory_order_relaxed);
        return outcome;
    }

    std::atomic<int32_t> step{1};         ///< the step whose acknowledgement is awaited, from 1
    std::atomic<int32_t> stepState{0};    ///< outcome of the last advance
    std::atomic<bool> done{false};        ///< set: the flow's wait actions do nothing more
    std::atomic<uint32_t> startTick;      ///< tick when the exchange started
    std::atomic<uint32_t> stepTick;       ///< tick when the current step started
    std::atomic<int32_t> waitMs{0};       ///< time limit of the current step
};
