// The panel core's one look at deep sleep (handlers/PowerControlHandlers.cpp):
// every command or broadcast buffer passes here before it is parsed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/common/SimPanel.h"

namespace simq2 {

/// True when the buffer is taken here: a Wake-on-LAN magic packet (logged,
/// and it wakes the panel when it carries its MAC), or any bytes while the
/// panel sleeps deeply (logged as ignored). With the panel's lock held.
class CSimQ2Panel;

bool SimQ2TakeDeepSleepTraffic(CSimQ2Panel& panel, SimChannel channel, const uint8_t* data, size_t length);

} // namespace simq2
