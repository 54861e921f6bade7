// The host's local calendar time as the Q2 requests stamp it. The source is
// replaceable so that tests can fix the clock or make the conversion fail.
// Thread: Q2LocalTimeNow may be called from any thread; set the source only
// while no request is being built (test set-up).
#pragma once

#include <ctime>

namespace q2 {

/// Fills `out` with the local calendar time now; false when the host cannot
/// convert its calendar time to local time.
using Q2LocalTimeSource = bool (*)(std::tm& out);

/// The local time now through the current source.
bool Q2LocalTimeNow(std::tm& out);

/// Replaces the source; null restores the process's calendar clock
/// (platform::WallClockNow + localtime_r).
void SetQ2LocalTimeSource(Q2LocalTimeSource source);

} // namespace q2
