#include "platform/clock/TickWait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <vector>

#include <boost/thread/thread.hpp>

namespace platform {
namespace {

std::atomic<bool> g_fake{false};
std::atomic<uint32_t> g_fakeNow{0};

// The waits on the fake tick in progress, by when each falls due, with the
// condition variable that wakes each. A move of the tick wakes the waits it
// makes due at once, so a test that steps through minutes of fake time in
// small moves pays a thread wake-up per move, not a slice of real time.
struct PendingWait {
    uint32_t start;
    uint32_t ms;
    const void* owner;
    boost::condition_variable* wake;
};
struct PendingWaits {
    std::mutex mutex;
    std::condition_variable changed; ///< a wait began or ended, or the tick moved
    std::vector<PendingWait> waits;
    int count = 0;
};
// Never destroyed: a thread may still leave a wait while the process exits.
PendingWaits& Pending()
{
    static PendingWaits* const pending = new PendingWaits;
    return *pending;
}

// What the fake sleeps wait on. A sleeper checks the tick and starts its wait
// with the mutex held, and a move takes the mutex before it notifies, so no
// move falls between the two.
struct SleepSignal {
    boost::mutex mutex;
    boost::condition_variable moved;
};
SleepSignal& Sleeps()
{
    static SleepSignal* const signal = new SleepSignal;
    return *signal;
}

// How long a fake sleep waits in real time before it looks at the tick again
// without being woken; a move always wakes it, so this only bounds a wake-up
// that went astray.
constexpr int kSleepSliceMs = 20;

uint32_t RealTick(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

bool IsDue(const PendingWait& w, uint32_t now) { return now - w.start >= w.ms; }

// Wakes the waits that the tick's new value ends (all of them when `all`, as
// when the fake tick is switched off) and whoever awaits the waiters.
void WakeWaits(bool all)
{
    { boost::lock_guard<boost::mutex> sleepers(Sleeps().mutex); }
    Sleeps().moved.notify_all();
    std::lock_guard<std::mutex> lock(Pending().mutex);
    const uint32_t now = g_fakeNow.load(std::memory_order_acquire);
    for (const PendingWait& w : Pending().waits)
        if (w.wake != &Sleeps().moved && (all || IsDue(w, now))) w.wake->notify_all();
    Pending().changed.notify_all();
}

// A sleep on the fake tick: ends when the tick has moved `ms` on or the fake
// tick is switched off.
void FakeSleep(uint32_t ms, bool interruptible)
{
    const uint32_t start = GetTickCount();
    detail::FakeWaitScope waiting(start, ms, Sleeps().moved);
    boost::unique_lock<boost::mutex> lock(Sleeps().mutex);
    while (FakeClock::IsEnabled() && TicksSince(start) < ms) {
        if (interruptible) {
            Sleeps().moved.wait_for(lock, boost::chrono::milliseconds(kSleepSliceMs));
        } else {
            boost::this_thread::disable_interruption uninterrupted;
            Sleeps().moved.wait_for(lock, boost::chrono::milliseconds(kSleepSliceMs));
        }
    }
}

} // namespace

uint32_t GetTickCount()
{
    return g_fake.load(std::memory_order_acquire) ? g_fakeNow.load(std::memory_order_acquire) : RealTick();
}

uint32_t GetCoarseTickCount()
{
    return g_fake.load(std::memory_order_acquire) ? g_fakeNow.load(std::memory_order_acquire)
                                                   : RealTick(CLOCK_MONOTONIC_COARSE);
}

void Sleep(uint32_t ms)
{
    if (!FakeClock::IsEnabled()) {
        boost::this_thread::no_interruption_point::sleep_for(boost::chrono::milliseconds(ms));
        return;
    }
    FakeSleep(ms, false);
}

void InterruptibleSleep(uint32_t ms)
{
    if (!FakeClock::IsEnabled()) {
        boost::this_thread::sleep_for(boost::chrono::milliseconds(ms));
        return;
    }
    FakeSleep(ms, true);
    boost::this_thread::interruption_point();
}

void FakeClock::Enable(uint32_t start)
{
    g_fakeNow.store(start, std::memory_order_release);
    g_fake.store(true, std::memory_order_release);
    WakeWaits(false);
}

void FakeClock::Disable()
{
    g_fake.store(false, std::memory_order_release);
    WakeWaits(true);
}

bool FakeClock::IsEnabled() { return g_fake.load(std::memory_order_acquire); }

void FakeClock::Set(uint32_t now)
{
    if (!IsEnabled()) return;
    g_fakeNow.store(now, std::memory_order_release);
    WakeWaits(false);
}

void FakeClock::Advance(uint32_t ms)
{
    if (!IsEnabled()) return;
    g_fakeNow.fetch_add(ms, std::memory_order_acq_rel);
    WakeWaits(false);
}

int FakeClock::Waiters()
{
    std::lock_guard<std::mutex> lock(Pending().mutex);
    return Pending().count;
}

bool FakeClock::AwaitWaiters(int count, uint32_t realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(Pending().mutex);
    return Pending().changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                      [count] { return Pending().count >= count; });
}

bool FakeClock::AwaitDueWaiters(uint32_t realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(Pending().mutex);
    return Pending().changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [] {
        const uint32_t now = GetTickCount();
        return std::none_of(Pending().waits.begin(), Pending().waits.end(),
                            [now](const PendingWait& w) { return IsDue(w, now); });
    });
}

namespace detail {
FakeWaitScope::FakeWaitScope(uint32_t start, uint32_t ms, boost::condition_variable& wake)
{
    std::lock_guard<std::mutex> lock(Pending().mutex);
    Pending().waits.push_back(PendingWait{start, ms, this, &wake});
    ++Pending().count;
    Pending().changed.notify_all();
}

FakeWaitScope::~FakeWaitScope()
{
    std::lock_guard<std::mutex> lock(Pending().mutex);
    std::vector<PendingWait>& waits = Pending().waits;
    for (auto it = waits.begin(); it != waits.end(); ++it)
        if (it->owner == this) {
            *it = waits.back();
            waits.pop_back();
            break;
        }
    --Pending().count;
    Pending().changed.notify_all();
}
} // namespace detail

} // namespace platform
