// The calendar clock and time zone the Corvo tests that read local time
// pin: 2026-03-04 12:14:15 UTC, 13:14:15 in the zone "CET-1".
#pragma once

#include <ctime>

#include "testing/PinnedClock.h"

namespace corvo {

namespace corvotest {

class PinnedClock : public fpdtest::PinnedClock {
public:
    static constexpr std::time_t kNow = 1772626455;
    static constexpr const char* kZone = "CET-1";

    PinnedClock() : fpdtest::PinnedClock(kNow, kZone) {}
};

} // namespace corvotest

} // namespace corvo
