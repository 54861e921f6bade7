// What a row source of Q2_FSM (the Corvo machine) writes its rows with: the
// shared row parts (Act<&Flow::Method>, Enter<&Flow::Method>, the tick kTick;
// drivers/shared/fsm/RowParts.h; a flow's own row source names its flow D)
// and the named messages and states. Included by the row sources only
// (fsm/rows/ and each flow's), each inside a namespace of its own.
#pragma once

#include "drivers/corvo/flows/CorvoFlows.h"
#include "drivers/corvo/fsm/CorvoFlowRows.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/shared/fsm/RowParts.h"

namespace corvo {

namespace corvorows {

using namespace drv::rowparts;

} // namespace corvorows

} // namespace corvo
