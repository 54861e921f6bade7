// The UTF-8 cut lives with what the drivers of Q2 frames share.
#pragma once

#include "drivers/q2/common/Utf8Cut.h"
