// The step waits of a flow's actions (drivers/shared/wait/StepWait.h), one
// descriptor per step, each defined beside the actions that run it, in the
// flow's Waits, and run by the detector's drv::CStepRunner. Every limit is
// exact (no subjoin delay); a step counts only the acknowledgement 0x80 as
// its answer (SuccessTo), unless it takes any answer; a time-out ends the
// task's waits (Done) before anything else.
//
// A wait's outcomes are stepwait's operations, always written qualified
// (stepwait::Fail(code), stepwait::Succeed(), stepwait::ToState(state), ...),
// as in every driver's flows: in a flow's scope Post is also the flow's own
// method. Q1's own outcomes that several waits share are below, in
// q1outcome, for the owner of the wait; those of every driver are
// drv::outcome's (StepOutcomes.h).
//
// Constant data, built at compile time; any thread.
#pragma once

#include "catalogue/CatalogueIds.h"
#include "drivers/shared/wait/StepOutcomes.h"
#include "drivers/shared/wait/StepWait.h"
#include "fpd/FpdResult.h"

namespace q1 {

/// The step-wait operations.
namespace stepwait = drv::stepwait;

namespace q1outcome {

/// A one-step task that returns to Ready whatever came: failed with 24 on a
/// time-out, succeeded when acknowledged; 1.
template <class Owner>
inline constexpr drv::StepEnd<Owner> kTimedOutReady{
    .ops = {stepwait::Done(), stepwait::Fail(fpd::kResponseTimeout), stepwait::ToState(ids::Enm_State_Ready)}, .result = 1};
/// The factory tasks end in Unknown: failed with 24 on a time-out; 1.
template <class Owner>
inline constexpr drv::StepEnd<Owner> kTimedOutUnknown{
    .ops = {stepwait::Done(), stepwait::Fail(fpd::kResponseTimeout), stepwait::ToState(ids::Enm_State_Unknown)}, .result = 1};

} // namespace q1outcome

} // namespace q1
