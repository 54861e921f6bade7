// The command code of a parked Q2 frame, the rule of the Q2 drivers' rings
// of parked answers (drivers/shared/link/ResponseRing.h): the prefix tells
// the layouts apart, byte 9 of a frame in push layout (byte 2 the push
// prefix), byte 10 of one in response layout. Stateless; any thread.
#pragma once

#include <cstdint>

#include "framework/files/DataBlock.h"

namespace q2 {

/// The command code of `block`, or -1 when it is too short to carry one.
int32_t CommandOfParked(const CDataBlock& block);

} // namespace q2
