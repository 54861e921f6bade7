// The messages of Q1_FSM by name, and their list that the table test checks
// against the tables (see Q1Messages.inc). Plain constants: any thread.
#pragma once

#include <cstdint>

#include "drivers/shared/fsm/MessageList.h"

namespace q1 {

using drv::MessageInfo;
using drv::MessageRows;

namespace q1msg {
#define Q1_MESSAGE(name, number, rows) inline constexpr uint32_t name = number;
#include "drivers/q1/fsm/Q1Messages.inc"
#undef Q1_MESSAGE

inline constexpr MessageInfo kMessages[] = {
#define Q1_MESSAGE(name, number, rows) {number, #name, MessageRows::rows},
#include "drivers/q1/fsm/Q1Messages.inc"
#undef Q1_MESSAGE
};

/// The outcomes that a task end (kMsgTaskEnd) carries as its data.
inline constexpr uint32_t kTaskSucceeded = 4;
inline constexpr uint32_t kTaskFailed = 5;
inline constexpr uint32_t kTaskCanceled = 6;
} // namespace q1msg

} // namespace q1
