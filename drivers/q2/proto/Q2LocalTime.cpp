/*
 * Reads local time through a replaceable function pointer, kept in an atomic so that calls from
 * several threads load it whole.
 */
#include "drivers/q2/proto/Q2LocalTime.h"

#include <atomic>

#include "platform/clock/WallClock.h"

namespace q2 {

namespace {

bool SystemLocalTime(std::tm& out)
{
    const std::time_t now = platform::WallClockNow();
    return now != static_cast<std::time_t>(-1) && localtime_r(&now, &out) != nullptr;
}

std::atomic<Q2LocalTimeSource> g_source{&SystemLocalTime};

} // namespace

bool Q2LocalTimeNow(std::tm& out) { return g_source.load()(out); }

// Null becomes the default, so Q2LocalTimeNow never calls a null pointer.
void SetQ2LocalTimeSource(Q2LocalTimeSource source) { g_source.store(source != nullptr ? source : &SystemLocalTime); }

} // namespace q2
