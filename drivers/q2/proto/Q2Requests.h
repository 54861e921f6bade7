// Every Q2 request class of the wire layer, for the code that sends them
// (the reads of the status items are with their records:
// drivers/q2/codecs/status/StatusItemRequests.h).
#pragma once

#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/q2/proto/Q2FileRequests.h"
#include "drivers/q2/proto/Q2FlowRequests.h"

namespace q2 {

} // namespace q2
