// The simulated Q1 panel's firmware side: its plan, what it took, the
// packet it wants next, and the handlers of 0xE0 and 0xE1
// (SimQ1Firmware.cpp). One per panel, guarded by the panel's lock.
#pragma once

#include <cstdint>

#include "sim/q1panel/SimQ1PanelControl.h"

namespace simq1 {

class CSimQ1Exchange;

struct SimQ1FirmwareState {
    SimQ1FirmwarePlan plan;
    SimQ1Firmware taken;
    /// The index the next packet must carry.
    int32_t nextIndex = 0;
    /// The plan's 0x85 was given.
    bool outOfSequenceGiven = false;
};

/// 0xE0: type (1 byte), image length (4 bytes, big-endian).
void HandleEnterUpgrade(CSimQ1Exchange& exchange);
/// 0xE1: packet index (3 bytes, big-endian), then the packet's bytes.
void HandleFirmwareData(CSimQ1Exchange& exchange);

} // namespace simq1
