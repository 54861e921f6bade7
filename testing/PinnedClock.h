// The process's calendar clock fixed (platform::FakeWallClock) and its time
// zone pinned by a POSIX TZ text while the object lives; both restored when
// it goes. For the tests that read the drivers' local time (file headers,
// clock requests, time differences).
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock/WallClock.h"

namespace fpdtest {

class PinnedClock {
public:
    PinnedClock(std::time_t now, const char* zone)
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

} // namespace fpdtest
