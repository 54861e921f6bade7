// The process tick: one 32-bit millisecond counter from the monotonic clock
// that wraps around about every 49.7 days. Elapsed times are computed with
// unsigned subtraction (now - start), which stays right across the wrap.
//
// Tests can replace the tick by a fake one that only moves when they set or
// advance it; every sleep below and every timed wait of TickWait.h then
// follows the fake tick, so timeouts of seconds or minutes are tested without
// waiting for them. This header is light on purpose (it reaches every driver
// source through the detector's headers); the waits on a condition variable,
// which need Boost.Thread, are in TickWait.h.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>

namespace platform {

/// The current tick in milliseconds (monotonic, wraps at 2^32).
uint32_t GetTickCount();

/// The same tick from the kernel's coarse clock: a few nanoseconds a call
/// instead of a few tens, for a path that stamps every packet it receives.
/// Its value trails GetTickCount's by at most the kernel's tick (a few ms,
/// far below any timeout the kit measures), so a time measured from it to
/// a later GetTickCount comes out at most that much longer, never negative.
/// Follows the fake tick like GetTickCount.
uint32_t GetCoarseTickCount();

/// Ticks passed since `start`, correct across the wrap-around.
inline uint32_t TicksSince(uint32_t start) { return GetTickCount() - start; }

/// Blocks the calling thread for `ms` ticks. Not an interruption point.
void Sleep(uint32_t ms);

/// Blocks the calling thread for `ms` ticks; an interruption point of the
/// calling Boost thread (boost::thread_interrupted is raised when interrupted).
void InterruptibleSleep(uint32_t ms);

/// Test control of the process tick.
class FakeClock {
public:
    /// From now on the tick stays at `start` until Set or Advance moves it.
    static void Enable(uint32_t start);
    /// Back to the real monotonic tick.
    static void Disable();
    static bool IsEnabled();
    /// Sets the fake tick (wrap-around allowed). No effect while disabled.
    static void Set(uint32_t now);
    /// Moves the fake tick forward by `ms`. No effect while disabled.
    static void Advance(uint32_t ms);
    /// How many threads are waiting on the fake tick right now (sleeps and
    /// timed waits), so that a test can move the tick once they wait.
    static int Waiters();
    /// Blocks (in real time, up to `realTimeoutMs`) until at least `count`
    /// threads wait on the fake tick; false when they did not in time.
    static bool AwaitWaiters(int count, uint32_t realTimeoutMs = 10000);
    /// Blocks (in real time, up to `realTimeoutMs`) until no thread is still
    /// inside a wait on the fake tick that has fallen due: after Advance,
    /// every thread the move released has left its wait. False when one had
    /// not in time.
    static bool AwaitDueWaiters(uint32_t realTimeoutMs = 10000);
};

} // namespace platform
