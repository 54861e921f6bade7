// What the step waits of Corvo's flows share (drivers/shared/wait/StepWait.h):
// each flow keeps its descriptors, one per step, beside the actions that run
// them, on the detector's q2::CQ2StepWaits. Every limit is exact (no
// subjoin delay); a last step's silence starts with the ack-wait line against
// the exchange's wait (AckTimeout): q2::kWaitAckLineToWait (Q2WaitAckLine.h).
// Corvo has no outcomes of its own; those of every driver are drv::outcome's
// (StepOutcomes.h).
//
// Constant data, built at compile time; any thread.
#pragma once

#include "drivers/q2/common/Q2WaitAckLine.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

/// The step-wait operations, written stepwait::X in the flows (qualified, as a
/// flow's own Post hides the operation of that name inside its members).
namespace stepwait = drv::stepwait;

} // namespace corvo
