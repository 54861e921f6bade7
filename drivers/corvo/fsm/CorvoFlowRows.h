// The rows of Q2_FSM (the Corvo driver's machine), flow by flow.
//
// Each flow keeps the transition rows and enter rows of its states in a
// source of its own (drivers/corvo/flows/<flow>/), and the rows of any state
// and of Ready live under rows/; each is laid out as a table (state, message,
// action, next state; state, enter action, message posted, exit action), and
// returns them from one function declared here. A state's rows all live in
// one source, in the order the engine tries them, so a state that starts or
// hands over to another flow's task names that flow's action: a line above
// such rows says which and why. CorvoFsmTables.cpp
// concatenates them into "Q2_TRANS_TABLE" and "Q2_ENE_TABLE"
// (drv::CFlowTables).
//
// Actions are methods `bool()` of the detector's flows, listed in
// CorvoActions.inc; messages and states are the named constants of
// CorvoMessages.h and CorvoStates.h. No end row.
#pragma once

#include "drivers/shared/fsm/FlowTables.h"

namespace corvo {

using drv::FlowRows;
using drv::FlowRowsFn;

/// Any state (the task results, the connection's loss and the disconnect,
/// the image and calibration ends that reach every state) and the start.
FlowRows CorvoMachineRows();
/// Ready: the dispatch of every command.
FlowRows CorvoReadyRows();

// The flows' rows (drivers/corvo/flows/<flow>/).
/// The reset's start-up wait and its read-back (flows/reset).
FlowRows CorvoResetRows();
/// Sleep and wake-up (flows/sleep).
FlowRows CorvoSleepRows();
/// Reading and writing the user and factory configuration (flows/config).
FlowRows CorvoConfigRows();
/// Switching the correction option and the panel's hardware corrections
/// (flows/correction).
FlowRows CorvoCorrectionRows();
/// The single requests' wait, the Wi-Fi scan list and the Wi-Fi settings
/// write (flows/status).
FlowRows CorvoStatusRows();
/// The power-off, the hardware template list and the panel's own
/// pre-offset template (flows/service).
FlowRows CorvoServiceRows();
/// The stored-image list and the upload of the stored images
/// (flows/offlineimages).
FlowRows CorvoOfflineImageRows();
/// The downloads and uploads of files (flows/transfer).
FlowRows CorvoTransferRows();
/// Out-of-panel exposure and the synchronised acquisition
/// (flows/outexposure).
FlowRows CorvoOutExposureRows();
/// The offset, gain, defect and lag templates and the offset cycle
/// (flows/templates).
FlowRows CorvoTemplateRows();
/// The image reception: the acquiring state, a failed acquisition and the
/// pause between a cycle's images (flows/imagechannel).
FlowRows CorvoImageChannelRows();
/// The acquisitions' starts, waits and stops (flows/acquisition).
FlowRows CorvoAcquisitionRows();
/// The search, the connects, the initialisation after a connect and the
/// left-over frames (flows/connect).
FlowRows CorvoConnectRows();

} // namespace corvo
