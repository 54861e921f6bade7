// What the step waits of Corvo's flows share (drivers/shared/wait/StepWait.h):
// each flow keeps its descriptors, one per step, beside the actions that run
// them, on the detector's q2::CQ2StepWaits. Every limit is exact (no
// subjoin delay); a wait whose time-out line names the exchange's wait
// (AckTimeout) writes it with Q2LogArgs::kElapsedWait.
//
// Constant data, built at compile time; any thread.
#pragma once

#include "drivers/shared/wait/StepWait.h"

namespace corvo {

/// The step-wait operations, written q2wait::X in the flows (qualified, as a
/// flow's own Post hides the operation of that name inside its members).
namespace q2wait = q2::q2wait;

/// What several of the flows' waits share, under the name the three drivers
/// give it (Brisa's is q2::q2outcome, Q1's q1::q2outcome).
namespace q2outcome {

/// The first line of a last step's silence: the time since the step tick
/// and the exchange's wait.
inline constexpr q2::Q2BasicOp kWaitAckLine = q2wait::WaitAckLine(q2::Q2LogArgs::kElapsedWait);

} // namespace q2outcome

} // namespace corvo
