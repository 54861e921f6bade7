// What the status services of the simulated panel give the other handlers.
// With the panel's lock held.
#pragma once

#include <cstdint>
#include <vector>

namespace simq2 {

class CSimQ2Panel;

/// The clock record of device-information kind 0x0D of `panel`: status,
/// local time, UTC (7 bytes each).
std::vector<uint8_t> SimQ2ClockRecord(CSimQ2Panel& panel);

} // namespace simq2
