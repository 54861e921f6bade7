// The messages of Q2_FSM (the Corvo driver's machine) by name, and their list
// that the table test checks against the tables (see CorvoMessages.inc).
// Plain constants: any thread.
#pragma once

#include <cstdint>

#include "drivers/shared/fsm/MessageList.h"

namespace corvo {

namespace corvomsg {
#define CORVO_MESSAGE(name, number, rows) inline constexpr uint32_t name = number;
#include "drivers/corvo/fsm/CorvoMessages.inc"
#undef CORVO_MESSAGE

inline constexpr drv::MessageInfo kMessages[] = {
#define CORVO_MESSAGE(name, number, rows) {number, #name, drv::MessageRows::rows},
#include "drivers/corvo/fsm/CorvoMessages.inc"
#undef CORVO_MESSAGE
};
} // namespace corvomsg

} // namespace corvo
