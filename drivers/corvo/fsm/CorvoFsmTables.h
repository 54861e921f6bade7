// The two constant tables of Q2_FSM: "Q2_TRANS_TABLE" and "Q2_ENE_TABLE",
// the concatenation of the machine's flows (CorvoFlowRows.h), each ended by
// a row of state kFsmTableEnd (0xFFFF).
//
// Built once, on first use, and kept for the life of the program; any thread.
#pragma once

#include <span>

#include "drivers/corvo/fsm/CorvoFlowRows.h"
#include "framework/fsm/FsmTable.h"

namespace corvo {

/// The flows, in the order they are concatenated.
std::span<const FlowRowsFn> CorvoFlows();

const FsmTable& CorvoTransTable();
const FsmTable& CorvoEneTable();

} // namespace corvo
