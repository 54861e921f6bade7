/*
 * Answers the calendar time from the system, or a fixed value while a flag is set; both are
 * process-wide atomics.
 */
#include "platform/clock/WallClock.h"

#include <atomic>
#include <cstdint>

namespace platform {
namespace {

std::atomic<bool> g_fixed{false};
std::atomic<int64_t> g_fixedNow{0};

} // namespace

std::time_t WallClockNow()
{
    if (g_fixed.load(std::memory_order_acquire)) return static_cast<std::time_t>(g_fixedNow.load(std::memory_order_acquire));
    return std::time(nullptr);
}

void FakeWallClock::Set(std::time_t now)
{
    // The value is stored before the flag, so a thread that sees the flag set also sees this time.
    g_fixedNow.store(static_cast<int64_t>(now), std::memory_order_release);
    g_fixed.store(true, std::memory_order_release);
}

void FakeWallClock::Disable() { g_fixed.store(false, std::memory_order_release); }

bool FakeWallClock::IsEnabled() { return g_fixed.load(std::memory_order_acquire); }

} // namespace platform
