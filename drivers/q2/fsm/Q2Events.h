// The event numbers of the two Q2 state machines, by name, and a list of
// them that the table test checks against the tables (see Q2MainEvents.inc).
// Plain constants: any thread.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/q2/common/Q2EventList.h"

namespace q2 {

/// Events of Q2_FSM.
namespace q2main {
#define Q2_EVENT(name, number, rows) inline constexpr uint32_t name = number;
#include "drivers/q2/fsm/Q2MainEvents.inc"
#undef Q2_EVENT

inline constexpr Q2EventInfo kEvents[] = {
#define Q2_EVENT(name, number, rows) {number, #name, Q2EventRows::rows},
#include "drivers/q2/fsm/Q2MainEvents.inc"
#undef Q2_EVENT
};
} // namespace q2main

/// Events of Q2_FSM_II.
namespace q2image {
#define Q2_EVENT(name, number, rows) inline constexpr uint32_t name = number;
#include "drivers/q2/fsm/Q2ImageEvents.inc"
#undef Q2_EVENT

inline constexpr Q2EventInfo kEvents[] = {
#define Q2_EVENT(name, number, rows) {number, #name, Q2EventRows::rows},
#include "drivers/q2/fsm/Q2ImageEvents.inc"
#undef Q2_EVENT
};
} // namespace q2image

} // namespace q2
