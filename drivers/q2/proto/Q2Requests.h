// Every Q2 request class, for the code that sends them.
#pragma once

#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/q2/proto/Q2FileRequests.h"
#include "drivers/q2/proto/Q2FlowRequests.h"

namespace q2 {

} // namespace q2
