// The step waits of a flow's actions (drivers/shared/wait/StepWait.h), one
// descriptor per step, each defined beside the actions that run it. A flow
// lists its waits under those actions (its Waits::All), and the flow's table
// test holds every one to its command, limit, codes and texts. A step's
// silence starts with the ack-wait line against the step's limit
// (kWaitAckLineToLimit, Q2WaitAckLine.h).
//
// Constant data, built at compile time; any thread.
#pragma once

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2WaitAckLine.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/shared/wait/StepWait.h"
#include "drivers/shared/wait/WaitEntry.h"
#include "fpd/FpdResult.h"

namespace q2 {

/// The step-wait operations, written stepwait::X in the flows (qualified, as a
/// flow's own Post hides the operation of that name inside its members).
namespace stepwait = drv::stepwait;

/// Brisa's own outcomes that several waits share, for the owner of the wait;
/// those of every driver are drv::outcome's (StepOutcomes.h).
namespace q2outcome {

/// No answer: logged against the limit, the task fails with 22 and the
/// state returns to the one to resume; 1.
template <class Owner>
inline constexpr drv::StepEnd<Owner> kNoAnswer{
    .ops = {kWaitAckLineToLimit, stepwait::Fail(fpd::kTaskTimeout), stepwait::Resume()},
    .result = 1};
/// The panel refused: the task fails with its code; Ready; 1.
template <class Owner>
inline constexpr drv::StepEnd<Owner> kRefused{
    .ops = {stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)}, .result = 1};
/// An exchange that ends with kMsgSequenceAckFailed, done: without an
/// answer (the task fails with 22, the state resumes), or refused (its code,
/// Ready); 0.
template <class Owner>
inline constexpr drv::StepEnd<Owner> kNoAnswerPostsAckFailed{
    .ops = {stepwait::Done(), kWaitAckLineToLimit, stepwait::Fail(fpd::kTaskTimeout), stepwait::Post(q2msg::kMsgSequenceAckFailed),
            stepwait::Resume()},
    .result = 0};
template <class Owner>
inline constexpr drv::StepEnd<Owner> kRefusedPostsAckFailed{
    .ops = {stepwait::Done(), stepwait::Post(q2msg::kMsgSequenceAckFailed), stepwait::FailWithAnswer(),
            stepwait::ToState(ids::Enm_State_Ready)},
    .result = 0};

} // namespace q2outcome

} // namespace q2
