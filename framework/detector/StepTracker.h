// StepTracker: the progress of a protocol driver's multi-step exchange with
// its panel (which step's acknowledgement is awaited, and since when). One
// per detector object; the driver's state machine thread uses it.
#pragma once

#include <cstdint>

#include "platform/clock/TickClock.h"

struct StepTracker {
    /// Step 1 awaited, nothing advanced, both ticks now, no wait set.
    StepTracker() : startTick(platform::GetTickCount()), stepTick(startTick) {}

    int32_t step = 1;      ///< the step whose acknowledgement is awaited, from 1
    int32_t stepState = 0; ///< outcome of the last advance: 0 waiting, 1 advanced, 2 already past
    bool done = false;     ///< set: the flow's wait actions do nothing more
    uint32_t startTick;    ///< tick when the exchange started
    uint32_t stepTick;     ///< tick when the current step started
    int32_t waitMs = 0;    ///< time limit of the current step
};
