// What a row source of Q2_FSM (the Corvo machine) writes its rows with: the
// flows' actions as guards and enter actions (Act<&Flow::Method>,
// Enter<&Flow::Method>; a flow's own row source names its flow D), the tick
// T, and the named messages and states. Included by the row sources only
// (fsm/rows/ and each flow's), each inside a namespace of its own.
#pragma once

#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/flows/CorvoFlows.h"
#include "drivers/corvo/fsm/CorvoFlowRows.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/q2/common/Q2Action.h"

namespace corvo {

namespace corvorows {

template <auto Method>
inline constexpr FsmGuard Act = q2::Q2Action<Method>::Row;
template <auto Method>
inline constexpr FsmAction Enter = q2::Q2Action<Method>::Enter;
inline constexpr uint32_t T = kFsmTickMessage;

} // namespace corvorows

} // namespace corvo
