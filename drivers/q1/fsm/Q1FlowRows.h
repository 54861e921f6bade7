// The rows of Q1_FSM, flow by flow.
//
// Each flow keeps its transition rows and its enter rows in a source of its
// own in its folder under drivers/q1/flows/ (flows/<flow>/Q1<Flow>Rows.cpp),
// laid out as a table (state, message, action, next state; state, enter
// action, message posted, exit action), and returns them from one function
// declared here. Q1FsmTables.cpp concatenates the flows, in the
// order of its list, into "Q1_TRANS_TABLE" and "Q1_ENE_TABLE"
// (drv::CFlowTables, shared with the Q2 drivers).
//
// Adding a flow:
//   1. Write flows/<flow>/Q1<Flow>Rows.cpp with two constant arrays and a
//      function `FlowRows Q1<Flow>Rows()` returning them (copy
//      flows/firmware/Q1FirmwareRows.cpp).
//      Actions are methods `int32_t()` of their owner named through
//      Act<&Owner::Method> or Enter<&Owner::Method>, the tick kTick
//      (drv::rowparts, drivers/shared/fsm/RowParts.h); messages and states
//      are the named constants of Q1Messages.h and Q1States.h. No end row.
//   2. Declare the function below, add it to kFlows in Q1FsmTables.cpp and
//      the source to drivers/q1/flows/CMakeLists.txt.
//   3. Name any new message in Q1Messages.inc, kHasRows when a row takes
//      it, and add the flow's rows to the table test's expected rows
//      (kExpectedRows, kExpectedEnters in tests/Q1FsmTablesTest.cpp).
#pragma once

#include "drivers/shared/fsm/FlowTables.h"

namespace q1 {

using drv::FlowRows;
using drv::FlowRowsFn;

/// Start-up, the task end, the panel's pushes and error reports and the
/// resend (the rows of kAnyState that belong to no task family), and the enter
/// rows of the start, of every transition, of Ready and of the template
/// flows (flows/machine/).
FlowRows Q1MachineRows();

/// The link's loss, the search, the connect and the disconnect
/// (flows/connect/).
FlowRows Q1ConnectRows();

/// The user and factory configuration tasks (flows/config/).
FlowRows Q1ConfigRows();

/// The clear, the acquisitions and the image state (flows/acquisition/).
FlowRows Q1AcquisitionRows();

/// Reset and recover with the wait for the restarted panel, the outer
/// exposure switch and the sensors (flows/reset/).
FlowRows Q1ResetRows();

/// The correction settings (flows/correction/).
FlowRows Q1CorrectionRows();

/// The calibration template flows and the sync box (flows/templates/).
FlowRows Q1TemplateRows();

/// The firmware upgrade (kEnteringUpgrade and kDownloadingFirmware; flows/firmware/).
FlowRows Q1FirmwareRows();

} // namespace q1
