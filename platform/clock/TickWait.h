// Timed waits on a Boost condition variable that follow the process tick
// (TickClock.h): with the fake tick enabled they end when the fake tick has
// moved on far enough, not after real time.
//
// Thread safety: any thread; each wait holds the caller's lock as a
// condition-variable wait does.
#pragma once

#include <cstdint>

#include <boost/chrono/duration.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "platform/clock/TickClock.h"

namespace platform {

namespace detail {
// How long a condition wait on the fake tick waits in real time before it
// looks at the tick again. A move of the tick notifies the condition variable
// of every wait it makes due, so this only bounds the rare move that lands
// between the waiter's look at the tick and the start of its wait (the mover
// does not hold the waiter's lock).
constexpr int kFakeSliceMs = 1;

// Counts a thread as waiting on the fake tick for its own lifetime, records
// when its wait falls due (`ms` ticks after `start`), so that a test can tell
// a thread the tick has released from one that still waits, and lets a move
// of the tick notify `wake`, the condition variable the thread waits on
// (which must outlive the scope).
class FakeWaitScope {
public:
    FakeWaitScope(uint32_t start, uint32_t ms, boost::condition_variable& wake);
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
    detail::FakeWaitScope waiting(start, ms, cv);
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
