// Every Q1 request class, for the driver's sources that build many kinds.
#pragma once

#include "drivers/q1/proto/Q1ConfigRequests.h"
#include "drivers/q1/proto/Q1ControlRequests.h"
#include "drivers/q1/proto/Q1Request.h"
#include "drivers/q1/proto/Q1UpgradeRequests.h"
