// The process's calendar clock fixed and its time zone pinned by a POSIX TZ
// text while the object lives; both restored afterwards. Any test that reads
// the driver's local time (file headers, clock requests) holds one.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock/WallClock.h"

namespace corvo {

namespace corvotest {

class PinnedClock {
public:
    /// 2026-03-04 12:14:15 UTC, 13:14:15 in the pinned zone.
    static constexpr std::time_t kNow = 1772626455;
    static constexpr const char* kZone = "CET-1";

    explicit PinnedClock(std::time_t now = kNow, const char* zone = kZone)
    {
        const char* old = std::getenv("TZ");
        m_hadZone = old != nullptr;
        if (m_hadZone) m_oldZone = old;
        setenv("TZ", zone, 1);
        tzset();
        platform::FakeWallClock::Set(now);
    }
    ~PinnedClock()
    {
        platform::FakeWallClock::Disable();
        if (m_hadZone)
            setenv("TZ", m_oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;

private:
    bool m_hadZone = false;
    std::string m_oldZone;
};

} // namespace corvotest

} // namespace corvo
