// The message numbers of the two Q2 state machines, by name, and a list of
// them that the table test checks against the tables (see Q2MainMessages.inc).
// Plain constants: any thread.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/shared/fsm/MessageList.h"

namespace q2 {

/// Messages of Q2_FSM.
namespace q2msg {
#define Q2_MESSAGE(name, number, rows) inline constexpr uint32_t name = number;
#include "drivers/q2/fsm/Q2MainMessages.inc"
#undef Q2_MESSAGE

inline constexpr drv::MessageInfo kMessages[] = {
#define Q2_MESSAGE(name, number, rows) {number, #name, drv::MessageRows::rows},
#include "drivers/q2/fsm/Q2MainMessages.inc"
#undef Q2_MESSAGE
};

/// kMsgDynamicInit's data: the dynamic template run it starts.
inline constexpr uint32_t kDynamicInitGain = 2;
inline constexpr uint32_t kDynamicInitDefect = 4;
} // namespace q2msg

/// Messages of Q2_FSM_II.
namespace q2imagemsg {
#define Q2_MESSAGE(name, number, rows) inline constexpr uint32_t name = number;
#include "drivers/q2/fsm/Q2ImageMessages.inc"
#undef Q2_MESSAGE

inline constexpr drv::MessageInfo kMessages[] = {
#define Q2_MESSAGE(name, number, rows) {number, #name, drv::MessageRows::rows},
#include "drivers/q2/fsm/Q2ImageMessages.inc"
#undef Q2_MESSAGE
};
} // namespace q2imagemsg

} // namespace q2
