// The two constant tables of Q1_FSM: "Q1_TRANS_TABLE" and "Q1_ENE_TABLE",
// the concatenation of the machine's flows (Q1FlowRows.h), each ended by a
// row of state kFsmTableEnd (0xFFFF).
//
// Built once, on first use, and kept for the life of the program; any thread.
#pragma once

#include <span>

#include "drivers/q1/fsm/Q1FlowRows.h"
#include "framework/fsm/FsmTable.h"

namespace q1 {

/// The flows, in the order they are concatenated.
std::span<const FlowRowsFn> Q1Flows();

const FsmTable& Q1TransTable();
const FsmTable& Q1EneTable();

} // namespace q1
