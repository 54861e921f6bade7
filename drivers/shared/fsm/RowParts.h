// What a row source of any driver's state machine writes its rows with: a
// flow's actions as guards and enter actions (Act<&Flow::Method>,
// Enter<&Flow::Method>, through the RowAction adapter) and kTick for the tick
// message. Every driver writes its rows with these, so that one table reads
// the same in each driver; a row source says
// `using namespace drv::rowparts;` beside its messages and states.
//
// An action is a method `int32_t()` of its flow (int32_t is the engine's
// guard result, int): nonzero lets its row take effect.
#pragma once

#include <cstdint>

#include "drivers/shared/fsm/RowAction.h"
#include "framework/fsm/FsmTable.h"

namespace drv::rowparts {

/// A transition row's guard that runs the action `Method`.
template <auto Method>
inline constexpr FsmGuard Act = RowAction<Method>::Row;
/// An enter (or exit) row's action that runs `Method`.
template <auto Method>
inline constexpr FsmAction Enter = RowAction<Method>::Enter;
/// The tick: dispatched when no message came within the tick period.
inline constexpr uint32_t kTick = kFsmTickMessage;

} // namespace drv::rowparts
