#include "platform/clock/TickWait.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>

namespace platform {
namespace {

std::atomic<bool> g_fake{false};
std::atomic<uint32_t> g_fakeNow{0};
std::atomic<int> g_fakeWaiters{0};

// The waits on the fake tick in progress, by when each falls due.
struct PendingWait {
    uint32_t start;
    uint32_t ms;
    const void* owner;
};
struct PendingWaits {
    std::mutex mutex;
    std::vector<PendingWait> waits;
};
// Never destroyed: a thread may still leave a wait while the process exits.
PendingWaits& Pending()
{
    static PendingWaits* const pending = new PendingWaits;
    return *pending;
}

uint32_t RealTick()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

} // namespace

uint32_t GetTickCount()
{
    return g_fake.load(std::memory_order_acquire) ? g_fakeNow.load(std::memory_order_acquire) : RealTick();
}

void Sleep(uint32_t ms)
{
    if (!FakeClock::IsEnabled()) {
        boost::this_thread::no_interruption_point::sleep_for(boost::chrono::milliseconds(ms));
        return;
    }
    const uint32_t start = GetTickCount();
    detail::FakeWaitScope waiting(start, ms);
    while (FakeClock::IsEnabled() && TicksSince(start) < ms)
        boost::this_thread::no_interruption_point::sleep_for(boost::chrono::milliseconds(detail::kFakeSliceMs));
}

void InterruptibleSleep(uint32_t ms)
{
    if (!FakeClock::IsEnabled()) {
        boost::this_thread::sleep_for(boost::chrono::milliseconds(ms));
        return;
    }
    const uint32_t start = GetTickCount();
    detail::FakeWaitScope waiting(start, ms);
    while (FakeClock::IsEnabled() && TicksSince(start) < ms)
        boost::this_thread::sleep_for(boost::chrono::milliseconds(detail::kFakeSliceMs));
    boost::this_thread::interruption_point();
}

void FakeClock::Enable(uint32_t start)
{
    g_fakeNow.store(start, std::memory_order_release);
    g_fake.store(true, std::memory_order_release);
}

void FakeClock::Disable() { g_fake.store(false, std::memory_order_release); }

bool FakeClock::IsEnabled() { return g_fake.load(std::memory_order_acquire); }

void FakeClock::Set(uint32_t now)
{
    if (IsEnabled()) g_fakeNow.store(now, std::memory_order_release);
}

void FakeClock::Advance(uint32_t ms)
{
    if (IsEnabled()) g_fakeNow.fetch_add(ms, std::memory_order_acq_rel);
}

int FakeClock::Waiters() { return g_fakeWaiters.load(std::memory_order_acquire); }

bool FakeClock::AwaitWaiters(int count, uint32_t realTimeoutMs)
{
    for (uint32_t waited = 0; Waiters() < count; ++waited) {
        if (waited >= realTimeoutMs) return false;
        boost::this_thread::no_interruption_point::sleep_for(boost::chrono::milliseconds(1));
    }
    return true;
}

bool FakeClock::AwaitDueWaiters(uint32_t realTimeoutMs)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    for (;;) {
        bool due = false;
        {
            std::lock_guard<std::mutex> lock(Pending().mutex);
            const uint32_t now = GetTickCount();
            for (const PendingWait& w : Pending().waits)
                if (now - w.start >= w.ms) {
                    due = true;
                    break;
                }
        }
        if (!due) return true;
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

namespace detail {
FakeWaitScope::FakeWaitScope(uint32_t start, uint32_t ms)
{
    {
        std::lock_guard<std::mutex> lock(Pending().mutex);
        Pending().waits.push_back(PendingWait{start, ms, this});
    }
    g_fakeWaiters.fetch_add(1, std::memory_order_acq_rel);
}

FakeWaitScope::~FakeWaitScope()
{
    g_fakeWaiters.fetch_sub(1, std::memory_order_acq_rel);
    std::vector<PendingWait>& waits = Pending().waits;
    std::lock_guard<std::mutex> lock(Pending().mutex);
    for (auto it = waits.begin(); it != waits.end(); ++it)
        if (it->owner == this) {
            *it = waits.back();
            waits.pop_back();
            break;
        }
}
} // namespace detail

} // namespace platform
