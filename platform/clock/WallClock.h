// The process's calendar clock: seconds since 1970-01-01 00:00:00 UTC, in
// place of the system's time(). Conversions to local time use the process's
// time zone (TZ) as the C library knows it.
//
// Tests can fix the clock (FakeWallClock) so that every driver and plug-in of
// the process sees the same fixed "now"; it then stays where it was set
// until the test sets it again or restores the system clock.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <ctime>

namespace platform {

/// The calendar time now: the fixed time while a test fixed it, else time().
std::time_t WallClockNow();

/// Test control of the calendar clock.
class FakeWallClock {
public:
    /// From now on WallClockNow answers `now`.
    static void Set(std::time_t now);
    /// Back to the system's clock.
    static void Disable();
    static bool IsEnabled();
};

} // namespace platform
