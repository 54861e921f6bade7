// The read of a panel's configuration once it has restarted: both Q2
// drivers' reset tasks end their start-up wait with it.
//
// Threads: the state machine's thread of the link's owner (it pauses that
// thread).
#pragma once

#include <cstdint>
#include <functional>

namespace q2 {

class CQ2CommandLink;

/// How long the panel is given after its start-up before it is read.
inline constexpr uint32_t kRestartReadPauseMs = 1000;

/// Answers and steps afresh, `pause`(kRestartReadPauseMs), then the step
/// tracker restarted (the read's limit runs from its send) and the
/// configuration read (117) sent. `pause` returns false when it was cut
/// short because the machine stops: nothing is sent then. Whether the read
/// went out.
bool ReadConfigAfterRestart(CQ2CommandLink& link, const std::function<bool(uint32_t)>& pause);

} // namespace q2
