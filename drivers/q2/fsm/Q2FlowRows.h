// The rows of the two Q2 state machines, flow by flow.
//
// Each flow keeps its transition rows and its enter rows in a source of its
// own in its folder under flows/ (the machine's own start-up, link-loss and
// task-result rows under flows/machine/), laid out as a table (state, message, action, next state;
// state, enter action, message posted, exit action), and returns them from one
// function declared here. Q2FsmTables.cpp concatenates the flows of each
// machine, in the order of its list, into the table that CFsm::Init gets
// (drv::CFlowTables).
//
// Adding a flow:
//   1. Write flows/<flow>/Q2<Flow>Rows.cpp with two constant arrays and a
//      function `drv::FlowRows Q2<Flow>Rows()` returning them (copy
//      flows/sleep/Q2SleepRows.cpp). Actions are methods `int32_t()` of the
//      flow's class (CQ2Flow) named through Act<&Flow::Method> or
//      Enter<&Flow::Method>, the tick kTick (drv::rowparts,
//      drivers/shared/fsm/RowParts.h); messages and states are the named
//      constants of Q2Messages.h and Q2States.h. No end row: the
//      concatenation adds it.
//   2. Declare the function below and add it to kMainFlows or kImageFlows in
//      Q2FsmTables.cpp; add the source to drivers/q2/flows/CMakeLists.txt.
//   3. Name any new message in Q2MainMessages.inc (or Q2ImageMessages.inc),
//      kHasRows when a row takes it.
// The table test then checks the whole table: no (state, message) pair twice,
// no row for kFsmAnyMessage, every next state below 130, one enter row per state,
// and every named message with rows exactly when its list entry says so.
#pragma once

#include "drivers/shared/fsm/FlowTables.h"

namespace q2 {

// --- Q2_FSM ----------------------------------------------------------------
/// Start-up, the loss of the link, the entries of Ready and Disconnected,
/// and the generic acknowledgement wait (kAckWait).
drv::FlowRows Q2MachineRows();
/// The task results (kMsgTaskSucceeded, kMsgTaskFailed and kMsgTaskCanceled
/// in any state).
drv::FlowRows Q2TaskResultRows();
/// The acquisition tasks.
drv::FlowRows Q2AcquisitionRows();
/// Sleep, wake-up, the idle watch and the return-to-idle rows of these flows.
drv::FlowRows Q2SleepRows();
/// Finding the panel, connecting, initialising it, reconnecting and the
/// disconnect.
drv::FlowRows Q2ConnectRows();
/// Reading and writing the user and factory configuration.
drv::FlowRows Q2ConfigRows();
/// File transfer: the download and upload tasks and the in-band transfer.
drv::FlowRows Q2TransferRows();
/// The status query tasks.
drv::FlowRows Q2StatusRows();
/// Correction options and the panel's correction templates.
drv::FlowRows Q2CorrectionRows();
/// Reset, recovery and the one-command service tasks.
drv::FlowRows Q2ResetRows();
/// Exposure and power control, deep sleep and the custom user ROM.
drv::FlowRows Q2PowerControlRows();
/// The panel's stored images: list, upload, stop, clear, last id, fetch by id.
drv::FlowRows Q2OfflineImageRows();
/// The stitching flow.
drv::FlowRows Q2StitchingRows();
/// The calibration template runs, their end and their abort.
drv::FlowRows Q2TemplateRows();
/// The dynamic templates of the continuous special products.
drv::FlowRows Q2DynamicTemplateRows();

// --- Q2_FSM_II -------------------------------------------------------------
/// Start-up and the logged entries of the image channel's states.
drv::FlowRows Q2ImageMachineRows();
/// Frame delivery, the announced images and the silent channel.
drv::FlowRows Q2ImageChannelRows();

} // namespace q2
