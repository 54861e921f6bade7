// iTimer: a periodic timer that calls a function with its creator's context
// on a thread of its own, one tick at a time.
#pragma once

#include <cstdint>

class iTimer {
public:
    /// The function a timer calls on each tick, with the timer's context.
    using Callback = void (*)(void* context);

    virtual ~iTimer() = default;

    /// Starts ticking every `periodMs` milliseconds, the first tick one
    /// period from now; a running timer is stopped first. False when the
    /// period is 0 or the timer cannot run (no tick will then come).
    virtual bool Start(Callback callback, uint32_t periodMs) = 0;
    /// Stops ticking; when it returns no tick runs any more. Not on the
    /// timer's own thread.
    virtual void Stop() = 0;
};
