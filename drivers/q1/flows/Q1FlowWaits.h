// The step waits of a flow's actions (drivers/shared/wait/StepWait.h), one
// descriptor per step, each defined beside the actions that run it, in the
// flow's Waits, and run by the detector's q2::CQ2StepRunner. Every limit is
// exact (no subjoin delay); a step counts only the acknowledgement 0x80 as
// its answer (SuccessTo), unless it takes any answer; a time-out ends the
// task's waits (Done) before anything else.
//
// A wait's outcomes are q2wait's operations, always written qualified
// (q2wait::Fail(code), q2wait::Succeed(), q2wait::ToState(state), ...), as in
// every driver's flows: in a flow's scope Post is also the flow's own
// method. The outcomes that several waits share are below, in q2outcome (the
// namespace each driver gives its shared outcomes), for the owner of the
// wait.
//
// Constant data, built at compile time; any thread.
#pragma once

#include "catalogue/CatalogueIds.h"
#include "drivers/shared/wait/StepWait.h"
#include "fpd/FpdResult.h"

namespace q1 {

/// The step-wait operations.
namespace q2wait = q2::q2wait;

namespace q2outcome {

/// A one-step task that returns to Ready whatever came: failed with 24 on a
/// time-out, succeeded when acknowledged; 1.
template <class Owner>
inline constexpr q2::Q2StepEnd<Owner> kTimedOutReady{
    .ops = {q2wait::Done(), q2wait::Fail(fpd::kResponseTimeout), q2wait::ToState(ids::Enm_State_Ready)}, .result = 1};
template <class Owner>
inline constexpr q2::Q2StepEnd<Owner> kSucceededReady{
    .ops = {q2wait::Succeed(), q2wait::ToState(ids::Enm_State_Ready)}, .result = 1};
/// The factory tasks end in Unknown: failed with 24 on a time-out; 1.
template <class Owner>
inline constexpr q2::Q2StepEnd<Owner> kTimedOutUnknown{
    .ops = {q2wait::Done(), q2wait::Fail(fpd::kResponseTimeout), q2wait::ToState(ids::Enm_State_Unknown)}, .result = 1};

} // namespace q2outcome

} // namespace q1
