// The four constant tables of the Q2 driver: "Q2_TRANS_TABLE" and
// "Q2_ENE_TABLE" of Q2_FSM, "Q2_TRANS_TABLE_II" and "Q2_ENE_TABLE_II" of
// Q2_FSM_II, each the concatenation of its machine's flows (Q2FlowRows.h)
// ended by a kFsmTableEnd row.
//
// Built once, on first use, and kept for the life of the program; any thread.
#pragma once

#include <span>

#include "drivers/q2/fsm/Q2FlowRows.h"
#include "framework/fsm/FsmTable.h"

namespace q2 {

/// The flows of each machine, in the order they are concatenated.
std::span<const drv::FlowRowsFn> Q2MainFlows();
std::span<const drv::FlowRowsFn> Q2ImageFlows();

const FsmTable& Q2TransTable();
const FsmTable& Q2EneTable();
const FsmTable& Q2TransTableII();
const FsmTable& Q2EneTableII();

} // namespace q2
