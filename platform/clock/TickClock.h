// The process tick: one 32-bit millisecond counter that wraps around, in place
// of the system tick of the original platform. Elapsed times are computed with
// unsigned subtraction (now - start), which stays right across the wrap.
//
// Tests can replace the tick by a fake one that only moves when they set or
// advance it; every sleep and timed wait below then follows the fake tick, so
// timeouts of seconds or minutes are tested without waiting for them.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>

#include <boost/chrono/duration.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace platform {

/// The current tick in milliseconds (monotonic, wraps at 2^32).
uint32_t GetTickCount();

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
};

namespace detail {
// How long a waiter sleeps in real time before it looks at the fake tick again.
constexpr int kFakeSliceMs = 1;

// Counts a thread as waiting on the fake tick for its own lifetime.
class FakeWaitScope {
public:
    FakeWaitScope();
    ~FakeWaitScope();
    FakeWaitScope(const FakeWaitScope&) = delete;
    FakeWaitScope& operator=(const FakeWaitScope&) = delete;
};
}

/// Waits on `cv` (with `lk` held) until `pred()` holds or `ms` ticks have
/// passed, whichever comes first, and returns `pred()`. With ms == 0 it does
/// not wait. Each wait is an interruption point of the calling Boost thread.
template <class Pred>
bool WaitForTicks(boost::unique_lock<boost::mutex>& lk, boost::condition_variable& cv,
                  uint32_t ms, Pred pred)
{
    if (pred()) return true;
    if (ms == 0) return false;
    if (!FakeClock::IsEnabled())
        return cv.wait_for(lk, boost::chrono::milliseconds(ms), pred);
    const uint32_t start = GetTickCount();
    detail::FakeWaitScope waiting;
    while (!pred()) {
        if (TicksSince(start) >= ms) return pred();
        cv.wait_for(lk, boost::chrono::milliseconds(detail::kFakeSliceMs));
    }
    return true;
}

/// As WaitForTicks, without a time limit.
template <class Pred>
void WaitForever(boost::unique_lock<boost::mutex>& lk, boost::condition_variable& cv, Pred pred)
{
    while (!pred()) cv.wait(lk);
}

} // namespace platform
